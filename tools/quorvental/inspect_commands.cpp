// info and recover: the header of a capture file against the file itself.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "capture_file.h"
#include "cli.h"

namespace qv::cli {
namespace {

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

}  // namespace

int RunInfo(const InfoOptions& options) {
  CaptureFile file;
  std::string error;
  if (!LoadCaptureFile(options.file, &file, &error)) return Fail("{}", error);
  Verdict verdict = Examine(file);
  if (options.json) {
    PrintJson(file, verdict);
  } else {
    PrintText(file, verdict);
  }
  return verdict.problems.empty() ? kExitOk : kExitFailed;
}

int RunRecover(const RecoverOptions& options) {
  CaptureFile file;
  std::string error;
  if (!LoadCaptureFile(options.file, &file, &error)) return Fail("{}", error);
  const std::string& path = options.file;
  if (!file.has_header) {
    return Fail("{}: {} bytes, too short to hold a header; nothing to recover", path, file.length);
  }
  if (file.length > UINT32_MAX) {
    return Fail("{}: 4 GiB or longer, more than a header can count", path);
  }
  if (!IsRecognisedHeader(file.header) && !options.force) {
    return Fail(
        "{}: the header is not one a capture wrote (marker 0x{:08X}, recordSize {}); "
        "give --force to rewrite it anyway",
        path, file.header.marker, file.header.recordSize);
  }
  uint32_t record_size = options.record_size.value_or(
      file.header.recordSize != 0 ? file.header.recordSize : kTraceRecordBytes);
  CaptureHeader recovered = RecoveredHeader(file, record_size);
  if (options.format) recovered.format = *ParseFormat(*options.format);

  std::vector<std::string> changes = DescribeChanges(file.header, recovered);
  if (changes.empty()) {
    fmt::print("{}: the header already agrees with the file; nothing changed\n", path);
    return kExitOk;
  }
  if (!StoreHeader(path, recovered, &error)) return Fail("{}", error);
  fmt::print("{}: header rewritten: {}\n", path, fmt::join(changes, ", "));
  fmt::print("{}: {} records of {} bytes, format {} ({})\n", path, recovered.recordCount,
             recovered.recordSize, recovered.format, FormatName(recovered.format));
  uint64_t loose = (file.length - kHeaderBytes) % recovered.recordSize;
  if (loose != 0) {
    fmt::print(
        "{}: the last {} bytes make no whole record and stay uncounted; a capture appended "
        "to this file would write out of step with its records (cut it to {} bytes first)\n",
        path, loose, file.length - loose);
  }
  // A capture that never finished on a new file leaves the format of the
  // capture object's previous header there, which says nothing.
  if (file.header.totalLength == 0 && !options.format) {
    fmt::print(
        "{}: the header was the one a capture writes when it starts; if its format was "
        "not {}, give --format\n",
        path, FormatName(recovered.format));
  }
  return kExitOk;
}

}  // namespace qv::cli
