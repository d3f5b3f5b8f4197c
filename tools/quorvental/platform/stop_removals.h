// The temporary files that a request to stop removes before the process ends,
// shared by platform/posix/interrupt.cpp and platform/win32/interrupt.cpp.
// A handler of a signal may only read memory that is there all along, so the
// names live in a fixed table of slots, each armed once its name is whole.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_PLATFORM_STOP_REMOVALS_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_PLATFORM_STOP_REMOVALS_H_

#include <array>
#include <atomic>
#include <cstring>
#include <string>

namespace qv::cli {

class StopRemovals {
 public:
  // A slot holding `path`, or -1 when the path is too long or no slot is free.
  int Add(const std::string& path) {
    if (path.size() >= kLongestPath) return -1;
    for (size_t i = 0; i < slots_.size(); ++i) {
      int free = kFree;
      if (!slots_[i].state.compare_exchange_strong(free, kFilling)) continue;
      std::memcpy(slots_[i].path, path.c_str(), path.size() + 1);
      slots_[i].state.store(kArmed);
      return static_cast<int>(i);
    }
    return -1;
  }
  void Drop(int slot) {
    if (slot >= 0 && static_cast<size_t>(slot) < slots_.size()) slots_[slot].state.store(kFree);
  }
  // Calls `remove` with the path of every armed slot; async-signal-safe
  // when `remove` is.
  template <class Remove>
  void RemoveAll(Remove remove) {
    for (Slot& slot : slots_) {
      if (slot.state.load() == kArmed) remove(slot.path);
    }
  }

 private:
  static constexpr size_t kLongestPath = 4096;
  static constexpr int kFree = 0, kFilling = 1, kArmed = 2;
  static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads the slots");
  struct Slot {
    std::atomic<int> state{kFree};
    char path[kLongestPath];
  };
  std::array<Slot, 8> slots_;
};

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_PLATFORM_STOP_REMOVALS_H_
