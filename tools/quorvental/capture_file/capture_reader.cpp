#include "capture_file/capture_reader.h"

#include <fmt/core.h>

#include <array>
#include <filesystem>
#include <system_error>

#include "util/report.h"

namespace qv::cli {
namespace {

// Larger sizes are taken for a damaged header rather than allocated.
constexpr uint32_t kLargestRecordSize = 1u << 20;

uint32_t LoadLe(const uint8_t* bytes, uint32_t count) {
  uint32_t value = 0;
  for (uint32_t i = 0; i < count; ++i) value |= static_cast<uint32_t>(bytes[i]) << (8 * i);
  return value;
}

// The records the header's range counts; the library stores first and last.
uint64_t RecordsInRange(const CaptureHeader& header) {
  if (header.last < header.first) return 0;
  return static_cast<uint64_t>(int64_t{header.last} - header.first) + 1;
}

}  // namespace

TraceRecordFields DecodeTraceRecord(const uint8_t* record) {
  return {LoadLe(record, 4), record[4], LoadLe(record + 5, 4)};
}

uint32_t LeadingValue(const uint8_t* record, uint32_t record_size) {
  return LoadLe(record, record_size < 4 ? record_size : 4);
}

bool CaptureReader::Open(const std::string& path, std::string* error) {
  Close();
  file_ = CaptureFile{};
  file_.path = path;
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    *error = fmt::format("{}: is a directory, not a capture file", path);
    return false;
  }
  if (!std::filesystem::exists(path, ec)) {
    *error = fmt::format("{}: no such capture file", path);
    return false;
  }
  // A device or a named pipe has no length and no header to read.
  if (!std::filesystem::is_regular_file(path, ec)) {
    *error = fmt::format("{}: not a regular file, so not a capture file", path);
    return false;
  }
  file_.length = std::filesystem::file_size(path, ec);
  in_.open(path, std::ios::binary);
  if (ec || !in_) {
    *error = fmt::format("{}: cannot read the file", path);
    return false;
  }
  file_.has_header = file_.length >= kHeaderBytes;
  if (!file_.has_header) return true;
  std::array<uint8_t, kHeaderBytes> bytes{};
  if (!in_.read(reinterpret_cast<char*>(bytes.data()), bytes.size())) {
    *error = fmt::format("{}: cannot read the header", path);
    return false;
  }
  file_.header = ParseHeader(bytes.data());
  return true;
}

bool CaptureReader::OpenCapture(const std::string& path, std::string* error) {
  if (!Open(path, error)) return false;
  std::string reason = NotACapture(file_);
  if (!reason.empty()) *error = fmt::format("{}: not a capture file ({})", path, reason);
  return reason.empty();
}

bool CaptureReader::OpenRecords(const std::string& path, std::string* error) {
  available_ = 0;
  if (!OpenCapture(path, error)) return false;
  if (!AddressesRecords(error)) return false;
  uint64_t on_disk = file_.RecordsOnDisk();
  if (IsUnfinished(file_)) {
    Warn("{}: the capture is unfinished (still running, or it crashed); reading the {} on file",
         path, Counted(on_disk, "whole record"));
    available_ = on_disk;
    return true;
  }
  uint64_t in_range = RecordsInRange(file_.header);
  if (file_.header.first != 0) {
    Warn("{}: the header's range starts at {}, not 0", path, file_.header.first);
  }
  if (on_disk < in_range) {
    Warn("{}: the header counts {} records, but the file holds {}; reading those", path, in_range,
         on_disk);
  }
  available_ = in_range < on_disk ? in_range : on_disk;
  return true;
}

bool CaptureReader::OpenGrowing(const std::string& path, std::string* error) {
  available_ = 0;
  if (!Open(path, error)) return false;
  if (!file_.has_header) return true;
  if (!AddressesRecords(error)) return false;
  available_ = file_.RecordsOnDisk();
  return true;
}

bool CaptureReader::AddressesRecords(std::string* error) const {
  uint32_t size = file_.header.recordSize;
  if (size != 0 && size <= kLargestRecordSize) return true;
  *error = fmt::format("{}: recordSize {} in the header cannot be right (see quorvental info)",
                       file_.path, size);
  return false;
}

void CaptureReader::Close() {
  if (in_.is_open()) in_.close();
  in_.clear();
  available_ = 0;
}

bool CaptureReader::Read(uint64_t start, uint64_t count, uint8_t* buffer, std::string* error) {
  uint64_t size = record_size();
  bool fits = start <= available_ && count <= available_ - start;
  if (fits && count > 0) {
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(kHeaderBytes + start * size));
    in_.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(count * size));
  }
  if (fits && in_) return true;
  *error = fmt::format("{}: reading records {} to {} failed ({})", file_.path, start,
                       start + count - 1, fits ? "the file is shorter now" : "not on file");
  return false;
}

bool CaptureReader::SelectRange(int64_t first, std::optional<int64_t> count, RecordRange* range,
                                std::string* error) const {
  range->first = static_cast<uint64_t>(first);
  if (range->first > available_) {
    *error = fmt::format("{}: holds {}; --first {} starts past them (give 0 to {})", file_.path,
                         Counted(available_, "record"), range->first, available_);
    return false;
  }
  range->count = available_ - range->first;
  if (count && static_cast<uint64_t>(*count) <= range->count) {
    range->count = static_cast<uint64_t>(*count);
  } else if (count) {
    Warn("{}: holds {}; the range asked for runs past them, so {} of the {} are shown", file_.path,
         Counted(available_, "record"), range->count, *count);
  }
  return true;
}

}  // namespace qv::cli
