// Shared pieces of the quorvental command: exit statuses, error reporting, the
// format names, and the options and entry point of each subcommand.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_CLI_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_CLI_H_

#include <fmt/core.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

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

// "serial", "packet", "packet-ext", "raw" or a number; nullopt otherwise.
std::optional<int32_t> ParseFormat(const std::string& text);
// "serial", "packet", "packet-ext", or "raw" for every other code.
std::string FormatName(int32_t format);
// Formats 1 to 3 are decoded into 13-byte records; all others are copied.
bool IsDecodedFormat(int32_t format);
// Says on standard error when `format` is a code that no name stands for.
void WarnOfUnnamedFormat(int32_t format);

struct CaptureOptions {
  std::string output;
  std::string format = "raw";
  uint32_t record_size = 13;
  bool record_size_given = false;
  bool new_file = false;
  bool force = false;
  bool quiet = false;
  bool paced = false;
  std::string input = "-";
};

struct InfoOptions {
  std::string file;
  bool json = false;
};

struct DumpOptions {
  std::string file;
  int64_t first = 0;
  std::optional<int64_t> count;
  bool csv = false;
  bool json = false;
  std::optional<std::string> elf;  // program whose symbols name the values
  std::optional<uint64_t> load_base;
  bool lines = false;  // a file:line column
};

struct RecoverOptions {
  std::string file;
  bool force = false;
  bool trim = false;
  std::optional<uint32_t> record_size;
  std::optional<std::string> format;
};

struct SynthOptions {
  std::string format;
  std::string output;
  uint64_t records = 1000;
  uint64_t seed = 1;
};

struct PlotOptions {
  std::string file;
  std::string output;
  uint32_t points = 3000;
  std::optional<std::string> elf;
  std::optional<uint64_t> load_base;
};

struct ProfileOptions {
  std::string file;
  std::optional<std::string> elf;
  uint32_t top = 20;          // 0 for every row
  uint64_t range_size = 256;  // bytes of address per row without a program
  bool json = false;
  std::optional<uint64_t> load_base;
  bool lines = false;  // per source line rather than per function
};

struct ExportOptions {
  std::string file;
  std::string output;
  bool vcd = false;
  bool callgrind = false;
  std::optional<std::string> elf;  // for --callgrind
  std::optional<uint64_t> load_base;
  bool bits = false;  // one-bit signals, for viewers that read no vectors
  int64_t first = 0;
  std::optional<int64_t> count;
};

int RunCapture(const CaptureOptions& options);
int RunInfo(const InfoOptions& options);
int RunDump(const DumpOptions& options);
int RunRecover(const RecoverOptions& options);
int RunSynth(const SynthOptions& options);
int RunPlot(const PlotOptions& options);
int RunProfile(const ProfileOptions& options);
int RunExport(const ExportOptions& options);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_CLI_H_
