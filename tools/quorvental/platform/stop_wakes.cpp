// The slots of the waits a stop ends, one set for both backends: they differ
// only in how a stop writes its byte (platform/*/interrupt.cpp).
#include "platform/stop_wakes.h"

#include <atomic>

namespace qv::cli {
namespace {

// -1 is a free slot: no descriptor, and no socket (INVALID_SOCKET), is that.
std::atomic<intptr_t> stop_wakes[kStopWakeSlots] = {-1, -1, -1, -1};
static_assert(std::atomic<intptr_t>::is_always_lock_free, "a signal handler reads the slots");

}  // namespace

bool AddStopWake(intptr_t handle) {
  for (auto& slot : stop_wakes) {
    intptr_t free = -1;
    if (slot.compare_exchange_strong(free, handle)) return true;
  }
  return false;
}

void DropStopWake(intptr_t handle) {
  for (auto& slot : stop_wakes) {
    intptr_t held = handle;
    slot.compare_exchange_strong(held, -1);
  }
}

intptr_t StopWakeAt(size_t slot) {
  return stop_wakes[slot].load();
}

}  // namespace qv::cli
