/*
 * Opens a capture, settles how many of its records are readable, then fetches and decodes them.
 * Open has to succeed first: it loads the header that supplies the record size and sets the
 * available count, which is 0 until then. Read passes its range to the library stream without
 * checking it against that count, so callers keep within it.
 */
#include "records.h"

#include "cli.h"

namespace qv::cli {
namespace {

// Larger sizes are taken for a damaged header rather than allocated.
constexpr uint32_t kLargestRecordSize = 1u << 20;

// Bytes 34 12 (hex) with count 2 give 0x1234. count must not exceed 4, or the shift would reach
// the width of value.
uint32_t LoadLe(const uint8_t* bytes, uint32_t count) {
  uint32_t value = 0;
  for (uint32_t i = 0; i < count; ++i) value |= static_cast<uint32_t>(bytes[i]) << (8 * i);
  return value;
}

}  // namespace

TraceRecordFields DecodeTraceRecord(const uint8_t* record) {
  return {LoadLe(record, 4), record[4], LoadLe(record + 5, 4)};
}

uint32_t LeadingValue(const uint8_t* record, uint32_t record_size) {
  return LoadLe(record, record_size < 4 ? record_size : 4);
}

RecordReader::RecordReader(const std::string& path)
    : path_(path), stream_(0, path.c_str(), kTraceRecordBytes, nullptr) {}

bool RecordReader::Open(std::string* error) {
  if (!LoadCaptureFile(path_, &file_, error)) return false;
  if (!file_.has_header) {
    *error = fmt::format("{}: {} bytes, too short to hold a header", path_, file_.length);
    return false;
  }
  uint32_t size = file_.header.recordSize;
  if (size == 0 || size > kLargestRecordSize) {
    *error = fmt::format("{}: recordSize {} in the header cannot be right (see quorvental info)",
                         path_, size);
    return false;
  }
  int32_t first = 0, last = -1;
  stream_.GetCurrentRange(&first, &last);
  // A last below first, as in the initial 0 and -1, means an empty range and counts as 0; 0 to 9
  // counts as 10.
  uint64_t in_range = last >= first ? static_cast<uint64_t>(last - first) + 1 : 0;
  uint64_t on_disk = file_.RecordsOnDisk();
  if (first != 0) Warn("{}: the header's range starts at {}, not 0", path_, first);
  if (on_disk < in_range) {
    Warn("{}: the header counts {} records, but the file holds {}; reading those", path_, in_range,
         on_disk);
  }
  available_ = in_range < on_disk ? in_range : on_disk;
  return true;
}

bool RecordReader::Read(uint64_t start, uint32_t count, uint8_t* buffer, std::string* error) {
  int result = stream_.GetRecords(static_cast<int32_t>(start), static_cast<int32_t>(count), buffer);
  if (result == 0) return true;
  *error = fmt::format("{}: reading records {} to {} failed (result {})", path_, start,
                       start + count - 1, result);
  return false;
}

}  // namespace qv::cli
