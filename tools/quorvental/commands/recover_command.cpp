// recover: the header of a capture that never finished, rewritten from the
// file's length.
#include <fmt/format.h>
#include <quorvental/types.h>

#include "capture_file/capture_reader.h"
#include "commands/command.h"
#include "util/capture_lock.h"
#include "util/formats.h"
#include "util/option_checks.h"
#include "util/report.h"

namespace qv::cli {
namespace {

struct RecoverOptions {
  std::string file;
  bool force = false;
  bool trim = false;
  std::optional<uint32_t> record_size;
  std::optional<std::string> format;
};

int RunRecover(const RecoverOptions& options) {
  CaptureFile file;
  std::string error;
  // Held from before the file is read until its header is written, so that
  // no capture writes the file meanwhile.
  CaptureLock lock;
  std::string lock_error;
  LockResult locked = lock.TryAcquire(options.file, false, &lock_error);
  if (locked == LockResult::kLockedByAnother) return Fail("{}", lock_error);
  {
    CaptureReader reader;  // closed before the header is written
    if (!reader.Open(options.file, &error)) return Fail("{}", error);
    file = reader.file();
  }
  if (locked == LockResult::kError) return Fail("{}", lock_error);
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
  uint64_t loose = file.LooseBytes(record_size);
  bool trims = options.trim && loose != 0;
  CaptureFile kept = file;  // what the header is to count: with --trim, only the whole records
  if (trims) kept.length -= loose;
  CaptureHeader recovered = RecoveredHeader(kept, record_size);
  if (options.format) {
    recovered.format = *ParseFormat(*options.format);
    WarnOfUnnamedFormat(recovered.format);
  }

  std::vector<std::string> changes = DescribeChanges(file.header, recovered);
  if (changes.empty() && !trims) {
    fmt::print("{}: the header already agrees with the file; nothing changed\n", path);
  } else {
    if (trims && !CutFile(path, kept.length, &error)) return Fail("{}", error);
    if (!changes.empty() && !StoreHeader(path, recovered, &error)) return Fail("{}", error);
    if (trims) {
      fmt::print("{}: cut off the last {} bytes, a partial record ({} of {} bytes)\n", path, loose,
                 loose, record_size);
    }
    if (!changes.empty()) fmt::print("{}: header rewritten: {}\n", path, fmt::join(changes, ", "));
    fmt::print("{}: {} records of {} bytes, format {} ({})\n", path, recovered.recordCount,
               recovered.recordSize, recovered.format, FormatName(recovered.format));
  }
  // A capture names its format in the fresh header as soon as its input has
  // told it; a fresh header that still says raw may be from before that
  // answer, or from a library that did not write it.
  if (file.header.totalLength == 0 && file.header.format == TRACE_FORMAT_RAW && !options.format) {
    fmt::print(
        "{}: the header was the one a capture writes when it starts; if its format was "
        "not {}, give --format\n",
        path, FormatName(recovered.format));
  }
  if (loose == 0 || trims) return kExitOk;
  // A raw capture leaves such bytes too and appends behind them in step; a
  // decoder's records would land out of step with the count.
  bool decoded = IsDecodedFormat(recovered.format);
  fmt::print(
      "{}: the last {} bytes make no whole record of {} bytes and stay uncounted; {}--trim cuts "
      "them off\n",
      path, loose, record_size,
      decoded ? "info rejects the file and a capture appended to it would be out of step; " : "");
  return decoded ? kExitFailed : kExitOk;
}

}  // namespace

CommandRun SetUpRecover(CLI::App& c) {
  auto o = std::make_shared<RecoverOptions>();
  c.description("Rewrite the header of a capture that never finished from the file's length.");
  c.add_option("FILE", o->file, "capture file")->required();
  c.add_flag("--force", o->force, "rewrite a header that no capture wrote");
  c.add_option("--record-size", o->record_size, "count in records of this size")
      ->transform(WholeNumber("a record size", 1, 1u << 20));
  c.add_option("--format", o->format, "set the format field too")->check(FormatValidator(false));
  c.add_flag("--trim", o->trim, "cut off the bytes behind the last whole record");
  c.footer(
      "Only the 32 header bytes are written, and with --trim the partial record at the end is "
      "cut off; whole records are never touched. The exit status is 1 when a partial record of "
      "a decoded format remains.");
  return [o] { return RunRecover(*o); };
}

}  // namespace qv::cli
