// The waits that a request to stop (as CatchInterrupt takes one) ends: a
// descriptor (POSIX) or socket (Windows) each, that the stop writes a byte
// to. Shared by platform/*/interrupt.cpp, which writes them, and
// platform/*/tcp_server.cpp, whose listener waits on one.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_PLATFORM_STOP_WAKES_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_PLATFORM_STOP_WAKES_H_

#include <cstdint>

namespace qv::cli {

// False when every slot is taken (the wait then wakes at no stop).
bool AddStopWake(intptr_t handle);
void DropStopWake(intptr_t handle);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_PLATFORM_STOP_WAKES_H_
