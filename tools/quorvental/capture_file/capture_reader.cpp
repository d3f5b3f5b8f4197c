/*
 * Wraps the library's qv_file in a class that works from a snapshot, file_, holding the length,
 * extent, header, verdict and reason. Open and Refresh both end in TakeState, which fills that
 * snapshot; the bounds checks, range selection and warnings then use it without asking the library
 * again, so records added to a growing file count only after a Refresh. OpenRecords builds on
 * OpenCapture, which builds on Open, each adding a check. Failures return false with a message
 * that begins with the path.
 */
#include "capture_file/capture_reader.h"

#include <fmt/core.h>
#include <quorvental/quorvental.h>

#include "util/capture_lock.h"
#include "util/report.h"

namespace qv::cli {
namespace {

// Larger sizes are taken for a damaged header rather than allocated.
// Room for the longest reason the library gives.
constexpr uint32_t kReasonBytes = 1024;

// Byte i lands at bit 8 * i, so the bytes 34 12 give 0x1234 on a host of either byte order.
// `count` must not exceed 8, or the shift would reach the width of the value, which is undefined.
uint64_t LoadLe(const uint8_t* bytes, uint32_t count) {
  uint64_t value = 0;
  for (uint32_t i = 0; i < count; ++i) value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
  return value;
}

}  // namespace

// The size passed is the constant, not the header's recordSize, so `record` must point to
// QV_RECORD_SIZE readable bytes.
TraceRecordFields DecodeTraceRecord(const uint8_t* record) {
  TraceRecordFields fields;
  qv_record_decode(record, QV_RECORD_SIZE, &fields);
  return fields;
}

uint64_t LeadingValue(const uint8_t* record, uint32_t record_size) {
  return LoadLe(record, LeadingBytes(record_size));
}

bool CaptureReader::Open(const std::string& path, std::string* error) {
  // Releases the reader of an earlier Open, so one object can go from file to file. It also clears
  // file_, so the path has to be set after it.
  Close();
  file_.path = path;
  char reason[kReasonBytes];
  if (qv_file_open(path.c_str(), &reader_, reason, sizeof reason) != 0) {
    *error = fmt::format("{}: {}", path, reason);
    return false;
  }
  TakeState();
  return true;
}

bool CaptureReader::OpenCapture(const std::string& path, std::string* error) {
  if (!Open(path, error)) return false;
  // When this check fails the reader stays open and file_ stays filled, until Close or the next
  // Open.
  if (file_.is_capture()) return true;
  *error = fmt::format("{}: {}", path, file_.NotACapture());
  return false;
}

bool CaptureReader::OpenRecords(const std::string& path, std::string* error) {
  if (!OpenCapture(path, error) || !AddressesRecords(error)) return false;
  WarnOfVerdict();
  return true;
}

bool CaptureReader::Refresh(std::string* error) {
  // A reader that is not open fails here with the same message, before the library is called. On
  // failure file_ keeps the state of the last look.
  if (reader_ == nullptr || qv_file_refresh(reader_) != 0) {
    *error = fmt::format("{}: cannot read the file any more", file_.path);
    return false;
  }
  TakeState();
  return true;
}

void CaptureReader::Close() {
  qv_file_close(reader_);
  // Open and the destructor call Close too; the null keeps them from handing the library the same
  // reader twice.
  reader_ = nullptr;
  file_ = CaptureFile{};
}

void CaptureReader::TakeState() {
  int64_t length = 0, extent = 0;
  qv_file_get_length(reader_, &length);
  qv_file_get_extent(reader_, &extent);
  file_.length = static_cast<uint64_t>(length);
  file_.extent = static_cast<uint64_t>(extent);
  // Cleared first, so that a Refresh that gets no header does not start from the fields of the
  // earlier one.
  file_.header = qv_file_header{};
  file_.has_header = qv_file_get_header(reader_, &file_.header) == 0;
  char reason[kReasonBytes];
  file_.verdict = qv_file_verdict(reader_, reason, sizeof reason);
  file_.reason = reason;
}

bool CaptureReader::AddressesRecords(std::string* error) const {
  uint32_t size = file_.header.recordSize;
  // Zero has to be refused before any reading, since ForEachRecord divides the block size by it;
  // the upper limit bounds the buffer it allocates.
  if (size != 0 && size <= QV_LIMIT_RECORD_SIZE) return true;
  *error = fmt::format("{}: recordSize {} in the header cannot be right (see quorvental info)",
                       file_.path, size);
  return false;
}

namespace {

// What mends a cut-off file: recover rewrites the header to count the whole
// records on file, and --trim cuts off a partial record behind them.
std::string CutOffRemedy(const CaptureFile& file) {
  if (file.LooseBytes() == 0) {
    return fmt::format("quorvental recover {} makes the header count them", file.path);
  }
  return fmt::format(
      "quorvental recover --trim {} makes the header count them and cuts off the {} behind "
      "them, a partial record",
      file.path, Counted(file.LooseBytes(), "byte"));
}

}  // namespace

void CaptureReader::WarnOfVerdict() const {
  std::string records = Counted(file_.extent, "whole record");
  switch (file_.verdict) {
    case QV_FILE_FINISHED:
      return;
    case QV_FILE_UNFINISHED:
      Warn("{}: the capture is unfinished ({}); reading the {} on file", file_.path,
           UnfinishedCaptureState(file_.path), records);
      return;
    case QV_FILE_CUT_OFF:
      // The reason says the file was cut off and counts the whole records.
      Warn("{}: {} Reading them; {}.", file_.path, file_.reason, CutOffRemedy(file_));
      return;
    default:
      Warn("{}: the file is damaged: {} Reading the {} on file.", file_.path, file_.reason,
           records);
  }
}

bool CaptureReader::Read(uint64_t start, uint64_t count, uint8_t* buffer, std::string* error) {
  // Comparing with what is left after `start` avoids the overflow that start + count could have.
  // With 10 available, start 8 and count 3 fail (3 > 2), while start 10 and count 0 fit.
  bool fits = start <= available() && count <= available() - start;
  int result =
      fits ? qv_file_read(reader_, static_cast<int64_t>(start), static_cast<int64_t>(count), buffer)
           : TRACE_E_RANGE;
  if (result == 0) return true;
  *error =
      fmt::format("{}: reading records {} to {} failed ({})", file_.path, start, start + count - 1,
                  result == TRACE_E_FILE ? "the file is shorter now" : "not on file");
  return false;
}

bool CaptureReader::SelectRange(int64_t first, std::optional<int64_t> count, RecordRange* range,
                                std::string* error) const {
  uint64_t available = this->available();
  range->first = static_cast<uint64_t>(first);
  if (range->first > available) {
    *error = fmt::format("{}: holds {}; --first {} starts past them (give 0 to {})", file_.path,
                         Counted(available, "record"), range->first, available);
    return false;
  }
  range->count = available - range->first;
  // With 100 available and first 90, 10 are left: a count of 5 gives 5, a count of 20 gives 10 and
  // the warning, and no count gives 10 silently.
  if (count && static_cast<uint64_t>(*count) <= range->count) {
    range->count = static_cast<uint64_t>(*count);
  } else if (count) {
    Warn("{}: holds {}; the range asked for runs past them, so {} of the {} are shown", file_.path,
         Counted(available, "record"), range->count, *count);
  }
  return true;
}

}  // namespace qv::cli
