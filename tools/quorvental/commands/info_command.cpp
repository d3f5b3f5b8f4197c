// info: the header of a capture file against the file itself.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "capture_file/capture_reader.h"
#include "commands/command.h"
#include "util/formats.h"
#include "util/report.h"

namespace qv::cli {
namespace {

struct InfoOptions {
  std::string file;
  bool json = false;
};

nlohmann::json HeaderJson(const CaptureHeader& h) {
  return {{"format", h.format},
          {"formatName", FormatName(h.format)},
          {"totalLength", h.totalLength},
          {"recordSize", h.recordSize},
          {"recordCount", h.recordCount},
          {"first", h.first},
          {"last", h.last},
          {"status", h.status},
          {"marker", h.marker}};
}

void PrintJson(const CaptureFile& file, const Verdict& verdict) {
  nlohmann::json out = {{"file", file.path},
                        {"length", file.length},
                        {"header", file.has_header ? HeaderJson(file.header) : nullptr},
                        {"consistent", verdict.problems.empty()},
                        {"problems", verdict.problems},
                        {"notes", verdict.notes}};
  fmt::print("{}\n", out.dump(2));
}

void PrintText(const CaptureFile& file, const Verdict& verdict) {
  fmt::print("{:<12} {}\n", "file", file.path);
  fmt::print("{:<12} {} bytes\n", "length", file.length);
  if (file.has_header) {
    const CaptureHeader& h = file.header;
    fmt::print("{:<12} {} ({})\n", "format", h.format, FormatName(h.format));
    fmt::print("{:<12} {}\n", "totalLength", h.totalLength);
    fmt::print("{:<12} {}\n", "recordSize", h.recordSize);
    fmt::print("{:<12} {}\n", "recordCount", h.recordCount);
    fmt::print("{:<12} {}\n", "first", h.first);
    fmt::print("{:<12} {}\n", "last", h.last);
    fmt::print("{:<12} {}\n", "status", h.status);
    fmt::print("{:<12} 0x{:08X}\n", "marker", h.marker);
  }
  if (verdict.problems.empty()) {
    fmt::print("{:<12} consistent\n", "verdict");
  } else {
    fmt::print("{:<12} not consistent\n", "verdict");
    for (const std::string& problem : verdict.problems) fmt::print("  - {}\n", problem);
  }
  for (const std::string& note : verdict.notes) fmt::print("  note: {}\n", note);
}

int RunInfo(const InfoOptions& options) {
  CaptureReader reader;
  std::string error;
  if (!reader.Open(options.file, &error)) return Fail("{}", error);
  const CaptureFile& file = reader.file();
  Verdict verdict = reader.Examine();
  if (options.json) {
    PrintJson(file, verdict);
  } else {
    PrintText(file, verdict);
  }
  return verdict.problems.empty() ? kExitOk : kExitFailed;
}

}  // namespace

CommandRun SetUpInfo(CLI::App& c) {
  auto o = std::make_shared<InfoOptions>();
  c.description("Show a capture file's header and whether it holds up.");
  c.add_option("FILE", o->file, "capture file")->required();
  c.add_flag("--json", o->json, "print JSON");
  c.footer("Exit status 0 when the file is consistent, 1 when it is not or cannot be read.");
  return [o] { return RunInfo(*o); };
}

}  // namespace qv::cli
