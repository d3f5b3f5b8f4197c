// Records of a capture file, read through the library's GetRecords.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_RECORDS_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_RECORDS_H_

#include <quorvental/quorvental.h>

#include <cstdint>
#include <string>

#include "capture_file.h"

namespace qv::cli {

// The fields of a 13-byte record of formats 1 to 3.
struct TraceRecordFields {
  uint32_t value;
  uint8_t kind;
  uint32_t extra;
};

TraceRecordFields DecodeTraceRecord(const uint8_t* record);
// The first (up to) four bytes of a record as a little-endian number.
uint32_t LeadingValue(const uint8_t* record, uint32_t record_size);

class RecordReader {
 public:
  explicit RecordReader(const std::string& path);
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;

  // Checks the file and works out how many records can be read; false with
  // `error` set when there are none to read.
  bool Open(std::string* error);

  const CaptureFile& file() const { return file_; }
  uint32_t record_size() const { return file_.header.recordSize; }
  // Records both in the header's range and on disk.
  uint64_t available() const { return available_; }

  // Reads records [start, start + count) into `buffer`.
  bool Read(uint64_t start, uint32_t count, uint8_t* buffer, std::string* error);

 private:
  std::string path_;
  ClassQuorvental stream_;
  CaptureFile file_;
  uint64_t available_ = 0;
};

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_RECORDS_H_
