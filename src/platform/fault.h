// The override table: hooks through which a test program makes the platform's
// calls and the module's allocations fail on demand, so that full disks, short
// reads and missing threads are real to the code above without a mock of the
// operating system. The library sets none of them and has no switch of its
// own: a hook is null, which is the real behaviour, unless a test fills it in
// (tests/support/seams.*). Each hook is atomic and read at each use.
#ifndef QUORVENTAL_PLATFORM_FAULT_H_
#define QUORVENTAL_PLATFORM_FAULT_H_

#include <atomic>
#include <cstdint>

namespace qv::platform::fault {

struct Overrides {
  std::atomic<int64_t (*)(int64_t length)> limit_write{
      nullptr};                                                  // bytes of a write that go through
  std::atomic<int64_t (*)(int64_t length)> limit_read{nullptr};  // bytes a read may return
  std::atomic<bool (*)()> fail_thread_start{nullptr};
  std::atomic<bool (*)()> deny_write_access{nullptr};  // opens for writing fail
  std::atomic<uint32_t (*)(uint32_t milliseconds)> scale_sleep{nullptr};
  std::atomic<bool (*)()> fail_allocation{nullptr};
  std::atomic<void (*)(int32_t change)> count_streams{nullptr};  // +1 made, -1 freed
};

extern Overrides overrides;

template <class Hook>
Hook Load(const std::atomic<Hook>& hook) {
  return hook.load(std::memory_order_relaxed);
}

inline int64_t LimitWrite(int64_t length) {
  auto hook = Load(overrides.limit_write);
  return hook != nullptr ? hook(length) : length;
}
inline int64_t LimitRead(int64_t length) {
  auto hook = Load(overrides.limit_read);
  return hook != nullptr ? hook(length) : length;
}
inline bool ThreadStartShouldFail() {
  auto hook = Load(overrides.fail_thread_start);
  return hook != nullptr && hook();
}
inline bool WriteAccessDenied() {
  auto hook = Load(overrides.deny_write_access);
  return hook != nullptr && hook();
}
inline uint32_t ScaleSleep(uint32_t milliseconds) {
  auto hook = Load(overrides.scale_sleep);
  return hook != nullptr ? hook(milliseconds) : milliseconds;
}
inline bool AllocationShouldFail() {
  auto hook = Load(overrides.fail_allocation);
  return hook != nullptr && hook();
}
inline void CountStreams(int32_t change) {
  auto hook = Load(overrides.count_streams);
  if (hook != nullptr) hook(change);
}

}  // namespace qv::platform::fault

#endif  // QUORVENTAL_PLATFORM_FAULT_H_
