// info: the header of a capture file against the file itself.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "capture_file/capture_reader.h"
#include "commands/command.h"
#include "util/capture_lock.h"
#include "util/formats.h"
#include "util/json_text.h"
#include "util/report.h"

namespace qv::cli {
namespace {

struct InfoOptions {
  std::string file;
  bool json = false;
};

nlohmann::json HeaderJson(const qv_file_header& h) {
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

// The command's own notes: who holds an unfinished file, and what a nonzero
// status means.
std::vector<std::string> Notes(const CaptureFile& file) {
  std::vector<std::string> notes;
  if (file.verdict == QV_FILE_UNFINISHED) notes.push_back(UnfinishedCaptureState(file.path));
  if (std::string meaning = StatusMeaning(file.header); !meaning.empty()) {
    notes.push_back(meaning);
  }
  return notes;
}

void PrintJson(const CaptureFile& file) {
  nlohmann::json out = {{"file", file.path},
                        {"length", file.length},
                        {"header", file.has_header ? HeaderJson(file.header) : nullptr},
                        {"extent", file.extent},
                        {"verdict", VerdictName(file.verdict)},
                        {"reason", file.reason},
                        {"consistent", file.verdict == QV_FILE_FINISHED},
                        {"notes", Notes(file)}};
  fmt::print("{}\n", JsonText(out, 2));
}

void PrintText(const CaptureFile& file) {
  fmt::print("{:<12} {}\n", "file", file.path);
  fmt::print("{:<12} {} bytes\n", "length", file.length);
  if (file.has_header) {
    const qv_file_header& h = file.header;
    fmt::print("{:<12} {} ({})\n", "format", h.format, FormatName(h.format));
    fmt::print("{:<12} {}\n", "totalLength", h.totalLength);
    fmt::print("{:<12} {}\n", "recordSize", h.recordSize);
    fmt::print("{:<12} {}\n", "recordCount", h.recordCount);
    fmt::print("{:<12} {}\n", "first", h.first);
    fmt::print("{:<12} {}\n", "last", h.last);
    fmt::print("{:<12} {}\n", "status", h.status);
    fmt::print("{:<12} 0x{:08X}\n", "marker", h.marker);
  }
  fmt::print("{:<12} {}\n", "on file", Counted(file.extent, "whole record"));
  fmt::print("{:<12} {} ({})\n", "verdict", VerdictName(file.verdict),
             file.verdict == QV_FILE_FINISHED ? "consistent" : "not consistent");
  fmt::print("  {}\n", file.reason);
  for (const std::string& note : Notes(file)) fmt::print("  note: {}\n", note);
}

// The verdict is the library's; a capture that ended on a failure fails too.
int RunInfo(const InfoOptions& options) {
  CaptureReader reader;
  std::string error;
  if (!reader.OpenCapture(options.file, &error)) return Fail("{}", error);
  const CaptureFile& file = reader.file();
  if (options.json) {
    PrintJson(file);
  } else {
    PrintText(file);
  }
  bool sound = file.verdict == QV_FILE_FINISHED && file.header.status == 0;
  return sound ? kExitOk : kExitFailed;
}

}  // namespace

CommandRun SetUpInfo(CLI::App& c) {
  auto o = std::make_shared<InfoOptions>();
  c.description("Show a capture file's header and whether it holds up.");
  c.add_option("FILE", o->file, "capture file")->required();
  c.add_flag("--json", o->json, "print JSON");
  c.footer(
      "The verdict is the library's reader's: finished, unfinished (a capture is writing the file, "
      "or one crashed; a note says which), cut_off, damaged or not_capture. Exit status 0 when the "
      "file is finished "
      "and its last capture did not fail, 1 when it is not, it did, or the file cannot be read.");
  return [o] { return RunInfo(*o); };
}

}  // namespace qv::cli
