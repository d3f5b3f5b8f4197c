// info and recover: the header of a capture file against the file itself.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "capture_file.h"
#include "cli.h"

namespace qv::cli {
namespace {

// Gives the format both as its number and by name; the marker is a plain number here, where
// PrintText shows it in hexadecimal.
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
  // The header key is present even for a file too short to have one; its value is then null.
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

// Prints the verdict either way and also returns it as the exit code, so a script can test a
// capture without parsing the text. Notes do not affect the code, only problems do.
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

// Works out the new header in memory first and touches the file only once the checks have passed.
// What is left to report, such as a partial record that stays, comes after the writing.
int RunRecover(const RecoverOptions& options) {
  CaptureFile file;
  std::string error;
  if (!LoadCaptureFile(options.file, &file, &error)) return Fail("{}", error);
  const std::string& path = options.file;
  if (!file.has_header) {
    return Fail("{}: {} bytes, too short to hold a header; nothing to recover", path, file.length);
  }
  // Tests the length as found, before any trimming: a file of 4 GiB and a few bytes is refused
  // even if --trim would bring it below the limit.
  if (file.length > UINT32_MAX) {
    return Fail("{}: 4 GiB or longer, more than a header can count", path);
  }
  if (!IsRecognisedHeader(file.header) && !options.force) {
    return Fail(
        "{}: the header is not one a capture wrote (marker 0x{:08X}, recordSize {}); "
        "give --force to rewrite it anyway",
        path, file.header.marker, file.header.recordSize);
  }
  // The size given as an option wins, then the header's own; kTraceRecordBytes steps in when the
  // header says 0.
  uint32_t record_size = options.record_size.value_or(
      file.header.recordSize != 0 ? file.header.recordSize : kTraceRecordBytes);
  uint64_t loose = file.LooseBytes(record_size);
  // With no partial record, --trim has nothing to cut and the run goes on as if it had not been
  // given.
  bool trims = options.trim && loose != 0;
  // A copy, because the length and header as loaded are still needed below for comparison and
  // messages.
  CaptureFile kept = file;  // what the header is to count: with --trim, only the whole records
  if (trims) kept.length -= loose;
  CaptureHeader recovered = RecoveredHeader(kept, record_size);
  if (options.format) {
    // Dereferenced directly, so the option must already hold a format that ParseFormat accepts.
    recovered.format = *ParseFormat(*options.format);
    WarnOfUnnamedFormat(recovered.format);
  }

  std::vector<std::string> changes = DescribeChanges(file.header, recovered);
  if (changes.empty() && !trims) {
    fmt::print("{}: the header already agrees with the file; nothing changed\n", path);
  } else {
    // The cut comes before the header: if it fails, the old header is still in place and no new
    // count has been written for a file that kept its loose bytes.
    if (trims && !CutFile(path, kept.length, &error)) return Fail("{}", error);
    if (!changes.empty() && !StoreHeader(path, recovered, &error)) return Fail("{}", error);
    // Reported only now, when both the cut and the header have succeeded.
    if (trims) {
      fmt::print("{}: cut off the last {} bytes, a partial record ({} of {} bytes)\n", path, loose,
                 loose, record_size);
    }
    if (!changes.empty()) fmt::print("{}: header rewritten: {}\n", path, fmt::join(changes, ", "));
    fmt::print("{}: {} records of {} bytes, format {} ({})\n", path, recovered.recordCount,
               recovered.recordSize, recovered.format, FormatName(recovered.format));
  }
  // A capture that never finished on a new file leaves the format of the
  // capture object's previous header there, which says nothing.
  if (file.header.totalLength == 0 && !options.format) {
    fmt::print(
        "{}: the header was the one a capture writes when it starts; if its format was "
        "not {}, give --format\n",
        path, FormatName(recovered.format));
  }
  // From here on, a partial record is still in the file because --trim was not given.
  if (loose == 0 || trims) return kExitOk;
  // A raw capture leaves such bytes too and appends behind them in step; a
  // decoder's records would land out of step with the count.
  bool decoded = IsDecodedFormat(recovered.format);
  fmt::print(
      "{}: the last {} bytes make no whole record of {} bytes and stay uncounted; {}--trim cuts "
      "them off\n",
      path, loose, record_size,
      decoded ? "info rejects the file and a capture appended to it would be out of step; " : "");
  // For a decoded format the exit code reports failure even though the header may have been
  // rewritten above, because info would still reject the file.
  return decoded ? kExitFailed : kExitOk;
}

}  // namespace qv::cli
