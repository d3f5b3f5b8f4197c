// What every subcommand reports through: its exit statuses, and errors and
// warnings on standard error, each one line that starts with "quorvental:".
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_UTIL_REPORT_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_UTIL_REPORT_H_

#include <fmt/core.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::cli {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr const char* kCannotWriteOutput = "cannot write to standard output";

// "1 record", "2 records": `n` and `noun`, in the plural unless n is 1.
inline std::string Counted(uint64_t n, std::string_view noun) {
  return fmt::format("{} {}{}", n, noun, n == 1 ? "" : "s");
}

// "a, b or c": the names, the last two joined by "or".
inline std::string Listed(const std::vector<std::string>& names) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
  }
  return text;
}

// Prints "quorvental: <message>" and a line break on standard error. A
// standard error that cannot be written (a full disk, a closed pipe) loses
// the message: nothing better can be done with it, and the run goes on, so
// that a capture still ends with its final header.
template <class... Args>
void Say(fmt::format_string<Args...> format, Args&&... args) {
  std::string line = "quorvental: " + fmt::format(format, std::forward<Args>(args)...) + '\n';
  (void)std::fwrite(line.data(), 1, line.size(), stderr);
}

// Says the message on standard error and gives kExitFailed.
template <class... Args>
int Fail(fmt::format_string<Args...> format, Args&&... args) {
  Say("{}", fmt::format(format, std::forward<Args>(args)...));
  return kExitFailed;
}

// Prints "quorvental: <message>" on standard error and gives kExitUsage: the
// command line asks for what cannot be done.
template <class... Args>
int UsageError(fmt::format_string<Args...> format, Args&&... args) {
  fmt::print(stderr, "quorvental: {}\n", fmt::format(format, std::forward<Args>(args)...));
  return kExitUsage;
}

template <class... Args>
void Warn(fmt::format_string<Args...> format, Args&&... args) {
  Say("warning: {}", fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_UTIL_REPORT_H_
