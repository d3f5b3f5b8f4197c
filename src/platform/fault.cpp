/*
 * Keeps the fault settings in process-wide atomics that the setters store and the platform
 * backends query before they open, transfer, start a thread or sleep. The write budget and the
 * thread failures are used up by the queries that consult them, through compare-exchange loops;
 * the other settings hold until they are set again or cleared.
 */
#include "platform/fault.h"

#include <atomic>

namespace qv::platform::fault {
namespace {
std::atomic<int64_t> write_budget{-1};
std::atomic<int64_t> read_limit{-1};
std::atomic<int32_t> thread_failures{0};
std::atomic<int32_t> sleep_percent{100};
std::atomic<bool> write_access_denied{false};
}  // namespace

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
  // Clamped because ScaleSleep multiplies in unsigned arithmetic, where a negative percent would
  // become a huge factor.
  sleep_percent.store(percent < 0 ? 0 : percent);
}

void DenyWriteAccess(bool deny) {
  write_access_denied.store(deny);
}

void Clear() {
  write_budget.store(-1);
  read_limit.store(-1);
  thread_failures.store(0);
  sleep_percent.store(100);
  write_access_denied.store(false);
}

int64_t LimitWrite(int64_t length) {
  int64_t budget = write_budget.load(std::memory_order_relaxed);
  while (budget >= 0) {
    int64_t granted = length < budget ? length : budget;
    // A failed exchange reloads `budget`, so the grant is worked out afresh and two writers cannot
    // spend the same bytes. With a budget of 100, two writes of 60 get 60 and then 40.
    if (write_budget.compare_exchange_weak(budget, budget - granted)) return granted;
  }
  return length;
}

int64_t LimitRead(int64_t length) {
  int64_t limit = read_limit.load(std::memory_order_relaxed);
  return (limit >= 0 && limit < length) ? limit : length;
}

bool ThreadStartShouldFail() {
  int32_t left = thread_failures.load(std::memory_order_relaxed);
  while (left > 0) {
    if (thread_failures.compare_exchange_weak(left, left - 1)) return true;
  }
  return false;
}

bool WriteAccessDenied() {
  return write_access_denied.load(std::memory_order_relaxed);
}

uint32_t ScaleSleep(uint32_t milliseconds) {
  int32_t percent = sleep_percent.load(std::memory_order_relaxed);
  if (percent == 100) return milliseconds;
  return static_cast<uint32_t>(static_cast<uint64_t>(milliseconds) * percent / 100);
}

}  // namespace qv::platform::fault
