// The waits that a request to stop (as CatchInterrupt takes one) ends: a
// descriptor (POSIX) or socket (Windows) each, that the stop writes a byte
// to. Shared by platform/*/interrupt.cpp, which writes them, and
// platform/*/tcp_server.cpp, whose listener waits on one.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_PLATFORM_STOP_WAKES_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_PLATFORM_STOP_WAKES_H_

#include <cstddef>
#include <cstdint>

namespace qv::cli {

constexpr size_t kStopWakeSlots = 4;

// False when every slot is taken (the wait then wakes at no stop).
bool AddStopWake(intptr_t handle);
void DropStopWake(intptr_t handle);
// The handle in `slot` (below kStopWakeSlots), -1 for a free one; a lock-free
// load, so that a signal handler may read it.
intptr_t StopWakeAt(size_t slot);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_PLATFORM_STOP_WAKES_H_
