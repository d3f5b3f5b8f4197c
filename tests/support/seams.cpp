/*
 * Connects the library's override table to process-wide atomics that tests set. The setters only
 * store values; the hooks read them when the library calls in, on whatever thread that is.
 * Countdowns and the write budget are used up by compare-and-exchange, so concurrent callers share
 * one total, while the other settings hold until changed. A static initializer fills in the table.
 */
#include "support/seams.h"

#include <atomic>

#include "frame/frame.h"
#include "platform/fault.h"

namespace qv::test {
namespace {

namespace hooks = platform::fault;

std::atomic<int64_t> write_budget{-1};
std::atomic<int64_t> read_limit{-1};
std::atomic<int32_t> thread_failures{0};
std::atomic<int32_t> sleep_percent{100};
std::atomic<bool> write_access_denied{false};
std::atomic<int32_t> allocation_failures{0};
std::atomic<int32_t> live_streams{0};

// Takes one from a countdown; true while it had some left.
bool TakeOne(std::atomic<int32_t>& left_over) {
  int32_t left = left_over.load(std::memory_order_relaxed);
  // A failed exchange reloads `left`, so the loop tests the new value; of two threads after the
  // last one, one gets it and the other returns false.
  while (left > 0) {
    if (left_over.compare_exchange_weak(left, left - 1)) return true;
  }
  return false;
}

// A budget of 10 grants two writes of 6 bytes 6 and then 4, and later ones 0. The grant never
// exceeds the budget, so a spent budget rests at 0 and can't slip below it, where it would mean no
// limit.
int64_t LimitWrite(int64_t length) {
  int64_t budget = write_budget.load(std::memory_order_relaxed);
  while (budget >= 0) {
    int64_t granted = length < budget ? length : budget;
    if (write_budget.compare_exchange_weak(budget, budget - granted)) return granted;
  }
  return length;
}

int64_t LimitRead(int64_t length) {
  int64_t limit = read_limit.load(std::memory_order_relaxed);
  return (limit >= 0 && limit < length) ? limit : length;
}

bool ThreadStartShouldFail() {
  return TakeOne(thread_failures);
}

bool WriteAccessDenied() {
  return write_access_denied.load(std::memory_order_relaxed);
}

uint32_t ScaleSleep(uint32_t milliseconds) {
  int32_t percent = sleep_percent.load(std::memory_order_relaxed);
  if (percent == 100) return milliseconds;
  // Multiplied in 64 bits, since long sleeps times the percentage can pass 32 bits. The division
  // rounds down: 5 percent of 10 ms is 0.
  return static_cast<uint32_t>(static_cast<uint64_t>(milliseconds) * percent / 100);
}

bool AllocationShouldFail() {
  return TakeOne(allocation_failures);
}

void CountStreams(int32_t change) {
  live_streams.fetch_add(change);
}

// Filled in before main, so that every stream of a test program is counted.
[[maybe_unused]] const bool installed = [] {
  // The atomics above are constant-initialized, so the hooks can be called as soon as they are
  // installed.
  hooks::overrides.limit_write = LimitWrite;
  hooks::overrides.limit_read = LimitRead;
  hooks::overrides.fail_thread_start = ThreadStartShouldFail;
  hooks::overrides.deny_write_access = WriteAccessDenied;
  hooks::overrides.scale_sleep = ScaleSleep;
  hooks::overrides.fail_allocation = AllocationShouldFail;
  hooks::overrides.count_streams = CountStreams;
  return true;
}();

}  // namespace

namespace fault {
void SetWriteBudget(int64_t bytes) {
  write_budget.store(bytes);
}
void SetReadLimit(int64_t bytes) {
  read_limit.store(bytes);
}
void FailThreadStarts(int32_t count) {
  thread_failures.store(count);
}
void SetSleepScale(int32_t percent) {
  sleep_percent.store(percent < 0 ? 0 : percent);
}
void DenyWriteAccess(bool deny) {
  write_access_denied.store(deny);
}
// Covers the settings of this namespace. A count from FailAllocations stays until it is used up or
// set to 0, and the stream count stays because it follows live objects.
void Clear() {
  write_budget.store(-1);
  read_limit.store(-1);
  thread_failures.store(0);
  sleep_percent.store(100);
  write_access_denied.store(false);
}
}  // namespace fault

void FailAllocations(int32_t count) {
  allocation_failures.store(count);
}

void SetHandleCounter(int32_t value) {
  frame::handle_counter = value;
}

int32_t LiveStreamCount() {
  return live_streams.load();
}

}  // namespace qv::test
