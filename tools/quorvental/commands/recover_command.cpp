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

// The file as the library's reader takes it now, closed again before the
// header is written.
bool Look(const std::string& path, CaptureFile* file, std::string* error) {
  CaptureReader reader;
  if (!reader.Open(path, error)) return false;
  *file = reader.file();
  return true;
}

// The library's reader counts the whole records on file (its extent) in the
// header's record size, and only behind a capture's marker: a header of
// another size, or without the marker, is first written with the size and
// the marker, so that the count comes from the reader all the same.
bool CountIn(uint32_t record_size, CaptureFile* file, std::string* error) {
  if (file->is_capture() && file->header.recordSize == record_size) return true;
  qv_file_header counting = file->header;
  counting.recordSize = record_size;
  return StoreHeader(file->path, counting, error) && Look(file->path, file, error);
}

// Whether the reader accepts the file with the header just written; when it
// judges it damaged all the same, `before` is put back.
bool Accepted(const std::string& path, const qv_file_header& before, std::string* error) {
  CaptureFile now;
  if (!Look(path, &now, error)) return false;
  if (now.verdict != QV_FILE_DAMAGED) return true;
  *error =
      fmt::format("{}: the header recover wrote is judged damaged ({}); the old one is put back",
                  path, now.reason);
  std::string ignored;
  RestoreHeader(path, before, &ignored);
  return false;
}

// Says what recover did, from the header as the file holds it now.
bool TellRewrite(const qv_file_header& before, const std::string& path, uint64_t loose,
                 uint32_t record_size, bool trimmed, std::string* error) {
  CaptureFile now;
  if (!Look(path, &now, error)) return false;
  if (trimmed) {
    fmt::print("{}: cut off the last {} bytes, a partial record ({} of {} bytes)\n", path, loose,
               loose, record_size);
  }
  std::vector<std::string> changes = DescribeChanges(before, now.header);
  if (!changes.empty()) fmt::print("{}: header rewritten: {}\n", path, fmt::join(changes, ", "));
  fmt::print("{}: {} of {}, format {} ({})\n", path, Counted(now.header.recordCount, "record"),
             Counted(now.header.recordSize, "byte"), now.header.format,
             FormatName(now.header.format));
  return true;
}

// Why recover without --trim would leave a file it cannot mend: a partial
// record at the end of a decoded format's records, which info rejects and
// behind which an appended capture's records would be out of step. Checked
// before anything is written, so that a refusal changes nothing; empty when
// recover may go on.
std::string WhyNotWithoutTrim(const CaptureFile& file, uint32_t record_size, int32_t format,
                              bool trim) {
  uint64_t loose = (file.length - QV_FILE_HEADER_SIZE) % record_size;
  if (trim || loose == 0 || !IsDecodedFormat(format)) return {};
  return fmt::format(
      "the last {} bytes make no whole record of {} bytes, and a header that left them "
      "uncounted would not be accepted (a capture appended to it would be out of step); nothing "
      "changed. Give --trim to cut them off and rewrite the header",
      loose, record_size);
}

int RunRecover(const RecoverOptions& options) {
  CaptureFile file;
  std::string error;
  // Held from before the file is read until its header is written, so that
  // no capture writes the file meanwhile.
  CaptureLock lock;
  std::string lock_error;
  LockResult locked = lock.TryAcquire(options.file, false, &lock_error);
  if (locked == LockResult::kLockedByAnother) return Fail("{}", lock_error);
  if (!Look(options.file, &file, &error)) return Fail("{}", error);
  if (locked == LockResult::kError) return Fail("{}", lock_error);
  const std::string& path = options.file;
  if (!file.has_header) {
    return Fail("{}: {} bytes, too short to hold a header; nothing to recover", path, file.length);
  }
  if (file.length > QV_LIMIT_FILE_BYTES) {
    return Fail("{}: 4 GiB or longer, more than a header can count", path);
  }
  if (std::string refusal = WhyNoRecords(file); !refusal.empty() && !options.force) {
    return Fail("{}: {}; give --force to rewrite it anyway", path, refusal);
  }
  const qv_file_header before = file.header;
  uint32_t record_size = options.record_size.value_or(before.recordSize != 0 ? before.recordSize
                                                                             : DecodedRecordSize());
  int32_t format = options.format ? *ParseFormat(*options.format) : before.format;
  if (std::string refusal = WhyNoHeaderFits(file.length, record_size, format); !refusal.empty())
    return Fail("{}: {}; nothing changed", path, refusal);
  if (std::string refusal = WhyNotWithoutTrim(file, record_size, format, options.trim);
      !refusal.empty()) {
    return Fail("{}: {}", path, refusal);
  }
  if (!CountIn(record_size, &file, &error)) return Fail("{}", error);
  uint64_t loose = file.LooseBytes();
  bool trims = options.trim && loose != 0;
  // What the header is to count: with --trim, only the whole records.
  qv_file_header recovered =
      FinalHeader(file.header, file.length - (trims ? loose : 0), file.extent);
  if (options.format) {
    recovered.format = format;
    WarnOfUnnamedFormat(recovered.format);
  }

  if (SameHeader(before, recovered) && !trims) {
    fmt::print("{}: the header already agrees with the file; nothing changed\n", path);
  } else {
    if (trims && !CutFile(path, recovered.totalLength, &error)) return Fail("{}", error);
    if (!SameHeader(file.header, recovered) && !StoreHeader(path, recovered, &error))
      return Fail("{}", error);
    if (!(loose != 0 && !trims) && !Accepted(path, before, &error)) return Fail("{}", error);
    if (!TellRewrite(before, path, loose, record_size, trims, &error)) return Fail("{}", error);
  }
  // A capture names its format in the fresh header as soon as its input has
  // told it; a fresh header that still says raw may be from before that
  // answer, or from a library that did not write it.
  if (before.totalLength == 0 && before.format == TRACE_FORMAT_RAW && !options.format) {
    fmt::print(
        "{}: the header was the one a capture writes when it starts; if its format was "
        "not {}, give --format\n",
        path, FormatName(recovered.format));
  }
  if (loose == 0 || trims) return kExitOk;
  // A raw capture leaves such bytes too and appends behind them in step.
  fmt::print(
      "{}: the last {} bytes make no whole record of {} bytes and stay uncounted; --trim "
      "cuts them off\n",
      path, loose, record_size);
  return kExitOk;
}

}  // namespace

CommandRun SetUpRecover(CLI::App& c) {
  auto o = std::make_shared<RecoverOptions>();
  c.description("Rewrite the header of a capture that never finished from the file's length.");
  c.add_option("FILE", o->file, "capture file")->required();
  c.add_flag("--force", o->force, "rewrite a header that no capture wrote");
  c.add_option("--record-size", o->record_size, "count in records of this size")
      ->transform(WholeNumber("a record size", 1, QV_LIMIT_RECORD_SIZE));
  c.add_option("--format", o->format, "set the format field too")->check(FormatValidator(false));
  c.add_flag("--trim", o->trim, "cut off the bytes behind the last whole record");
  c.footer(
      "Only the 32 header bytes are written, and with --trim the partial record at the end is "
      "cut off; whole records are never touched. A partial record of a decoded format is cut "
      "off with --trim; without it, recover changes nothing and exits with status 1.");
  return [o] { return RunRecover(*o); };
}

}  // namespace qv::cli
