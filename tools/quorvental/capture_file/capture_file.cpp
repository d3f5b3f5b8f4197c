/*
 * Turns the header, length, verdict and extent held in a CaptureFile into sentences for the user,
 * and rewrites headers on disk. The query functions return an empty string when there is nothing
 * to report, so the text doubles as the answer. For a rewrite, FinalHeader computes the totals,
 * DescribeChanges lists what differs, and StoreHeader or RestoreHeader puts the bytes in place.
 * Those two and CutFile change the file and report failure through `error`, which they leave alone
 * on success.
 */
#include "capture_file/capture_file.h"

#include <fmt/core.h>
#include <quorvental/quorvental.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "util/formats.h"
#include "util/report.h"

namespace qv::cli {
namespace {

// The library's reason as a clause of the command's own sentence.
std::string Clause(const std::string& reason) {
  // One final full stop is dropped, because callers put the reason inside parentheses: "too
  // short." becomes "not a capture file (too short)".
  return !reason.empty() && reason.back() == '.' ? reason.substr(0, reason.size() - 1) : reason;
}

}  // namespace

bool SameHeader(const qv_file_header& a, const qv_file_header& b) {
  return a.format == b.format && a.totalLength == b.totalLength && a.recordSize == b.recordSize &&
         a.recordCount == b.recordCount && a.first == b.first && a.last == b.last &&
         a.status == b.status && a.marker == b.marker;
}

const char* VerdictName(int verdict) {
  const char* name = qv_file_verdict_name(verdict);
  return name != nullptr ? name : qv_file_verdict_name(QV_FILE_NOT_CAPTURE);
}

// The subtraction is unsigned, so it relies on `extent` counting only records that lie wholly
// within `length`. With a 32-byte header, a length of 132, records of 24 bytes and an extent of 4,
// it gives 132 - 32 - 96 = 4.
uint64_t CaptureFile::LooseBytes() const {
  if (!is_capture() || header.recordSize == 0) return 0;
  return length - QV_FILE_HEADER_SIZE - extent * header.recordSize;
}

std::string CaptureFile::NotACapture() const {
  if (is_capture()) return {};
  return fmt::format("not a capture file ({})", Clause(reason));
}

// The library records a failed write of the capture file as TRACE_E_FILE and
// any other status as the input callback's answer; a host's callback may
// answer TRACE_E_FILE too, so that one status alone cannot tell the two apart.
std::string StatusMeaning(const qv_file_header& header) {
  int32_t status = header.status;
  switch (qv_file_status_meaning(&header)) {
    case QV_STATUS_INPUT_FAILED:
      return fmt::format(
          "status {}: the last capture ended because the quorvental command (or a Python host) "
          "could not read its input",
          status);
    case QV_STATUS_SIZE_LIMIT:
      return fmt::format(
          "status {}: the last capture ended when the file reached the capture file's size "
          "limit (2^32 - 1 bytes, or 2^31 records); what would not fit was not captured",
          status);
    case QV_STATUS_WRITE_FAILED:
      return fmt::format(
          "status {}: the last capture ended because the capture file could not be written (a "
          "full disk), or because its input callback answered {}; the header cannot tell which, "
          "but the quorvental command's input never answers {}",
          status, status, status);
    // An empty answer means there is nothing to add about this status.
    default:
      return {};
  }
}

bool StoreHeader(const std::string& path, const qv_file_header& header, std::string* error) {
  qv_file_header stored = header;
  stored.marker = QV_FILE_MARKER;  // what is written is a capture's header
  return RestoreHeader(path, stored, error);
}

bool RestoreHeader(const std::string& path, const qv_file_header& header, std::string* error) {
  std::array<uint8_t, QV_FILE_HEADER_SIZE> bytes{};
  qv_file_encode_header(&header, bytes.data());
  // "r+b" opens an existing file without truncating it, so the records behind the header survive;
  // a missing file is an error and is not created.
  std::FILE* f = std::fopen(path.c_str(), "r+b");
  bool ok = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // The write is buffered and may reach the disk only at fclose, so a failure there counts as a
  // failed write too.
  if (f != nullptr && std::fclose(f) != 0) ok = false;
  if (!ok) *error = fmt::format("{}: cannot write the header", path);
  return ok;
}

bool CutFile(const std::string& path, uint64_t length, std::string* error) {
  std::error_code ec;
  // resize_file would also grow a file, so `length` must not exceed the present size. The
  // error_code overload reports failure through `ec` instead of throwing.
  std::filesystem::resize_file(path, length, ec);
  if (ec) *error = fmt::format("{}: cannot cut it to {} bytes: {}", path, length, ec.message());
  return !ec;
}

qv_file_header FinalHeader(const qv_file_header& header, uint64_t length, uint64_t records) {
  qv_file_header h = header;
  // The header's totals are 32 bits wide, so the caller must pass a length and record count that
  // fit.
  h.totalLength = static_cast<uint32_t>(length);
  h.recordCount = static_cast<uint32_t>(records);
  h.first = 0;
  // Subtracting in 64 bits keeps an empty file right: 0 records give last = -1, where unsigned
  // 32-bit arithmetic would wrap to 4294967295. Three records give first 0 and last 2.
  h.last = static_cast<int32_t>(int64_t{h.recordCount} - 1);
  return h;
}

std::string WhyNoHeaderFits(uint64_t length, uint32_t record_size, int32_t format) {
  // A decoded format has one fixed record size, so a mismatch is reported before any counting;
  // other formats take the size as given.
  if (IsDecodedFormat(format) && record_size != RecordSizeOf(format)) {
    return fmt::format(
        "records of format {} ({}) are {} bytes, not {}; give --record-size {} or another --format",
        format, FormatName(format), RecordSizeOf(format), record_size, RecordSizeOf(format));
  }
  // `record_size` must not be zero here, and `length` must cover the header or the subtraction
  // wraps. The division ignores a partial record at the end: (1032 - 32) / 24 gives 41, with 16
  // bytes left over.
  uint64_t records = (length - QV_FILE_HEADER_SIZE) / record_size;
  if (records > uint64_t{QV_LIMIT_RECORDS}) {
    return fmt::format(
        "it holds {} whole records of {}, more than the {} that a header can index; a larger "
        "--record-size counts fewer",
        records, Counted(record_size, "byte"), uint64_t{QV_LIMIT_RECORDS});
  }
  return {};
}

std::string WhyNoRecords(const CaptureFile& file) {
  // The verdict is asked first, since the record size means something only in a capture's header.
  if (!file.is_capture()) return file.NotACapture();
  if (file.header.recordSize == 0) return fmt::format("damaged ({})", Clause(file.reason));
  return {};
}

// Compares the same eight fields as SameHeader, so the list is empty exactly when that returns
// true.
std::vector<std::string> DescribeChanges(const qv_file_header& before,
                                         const qv_file_header& after) {
  std::vector<std::string> changes;
  auto compare = [&](const char* name, auto old_value, auto new_value) {
    if (old_value != new_value)
      changes.push_back(fmt::format("{} {} -> {}", name, old_value, new_value));
  };
  compare("format", before.format, after.format);
  compare("totalLength", before.totalLength, after.totalLength);
  compare("recordSize", before.recordSize, after.recordSize);
  compare("recordCount", before.recordCount, after.recordCount);
  compare("first", before.first, after.first);
  compare("last", before.last, after.last);
  compare("status", before.status, after.status);
  // The marker is kept out of `compare` so that it prints as eight hex digits rather than in
  // decimal.
  if (before.marker != after.marker) {
    changes.push_back(fmt::format("marker 0x{:08X} -> 0x{:08X}", before.marker, after.marker));
  }
  return changes;
}

}  // namespace qv::cli
