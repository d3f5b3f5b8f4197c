// What the Windows sockets of the command share: Winsock's start and the
// text of a system error.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_PLATFORM_WIN32_WINSOCK_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_PLATFORM_WIN32_WINSOCK_H_

#include <string>

namespace qv::cli {

// The system's text for an error code, without its closing full stop.
std::string SystemMessage(unsigned long code);
// Starts Winsock once per process; false with `error` set when it cannot.
bool StartWinsock(std::string* error);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_PLATFORM_WIN32_WINSOCK_H_
