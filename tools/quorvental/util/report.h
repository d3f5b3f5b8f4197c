// What every subcommand reports through: its exit statuses, and errors and
// warnings on standard error, each one line that starts with "quorvental:".
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_UTIL_REPORT_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_UTIL_REPORT_H_

#include <fmt/core.h>

#include <cstdio>
#include <utility>

namespace qv::cli {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Prints "quorvental: <message>" on standard error and gives kExitFailed.
template <class... Args>
int Fail(fmt::format_string<Args...> format, Args&&... args) {
  fmt::print(stderr, "quorvental: {}\n", fmt::format(format, std::forward<Args>(args)...));
  return kExitFailed;
}

template <class... Args>
void Warn(fmt::format_string<Args...> format, Args&&... args) {
  fmt::print(stderr, "quorvental: warning: {}\n", fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_UTIL_REPORT_H_
