// The one way the command reads a capture file: opened once, read-only, for
// its length, header and verdict, and for its records in large blocks.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_CAPTURE_FILE_CAPTURE_READER_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_CAPTURE_FILE_CAPTURE_READER_H_

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "capture_file/capture_file.h"

namespace qv::cli {

// What the subcommands read and write at a time, whatever the file's size.
constexpr uint32_t kRecordBlockBytes = 1u << 16;

// The fields of a 13-byte record of formats 1 to 3.
struct TraceRecordFields {
  uint32_t value;
  uint8_t kind;
  uint32_t extra;
};

TraceRecordFields DecodeTraceRecord(const uint8_t* record);
// The first (up to) four bytes of a record as a little-endian number.
uint32_t LeadingValue(const uint8_t* record, uint32_t record_size);

struct RecordRange {
  uint64_t first = 0;
  uint64_t count = 0;
};

class CaptureReader {
 public:
  CaptureReader() = default;
  CaptureReader(const CaptureReader&) = delete;
  CaptureReader& operator=(const CaptureReader&) = delete;

  // Opens the file read-only and reads its length and header; false with
  // `error` set when it is no regular file or cannot be read.
  bool Open(const std::string& path, std::string* error);
  // Open, and false with "not a capture file" in `error` for a file without
  // a capture's header.
  bool OpenCapture(const std::string& path, std::string* error);
  // OpenCapture, and then works out which records can be read: those both
  // in the header's range and on disk, or, while a capture writes the file
  // (or after it crashed), the whole records on disk, with a warning that
  // the capture is unfinished; false with `error` set when the header
  // cannot address records.
  bool OpenRecords(const std::string& path, std::string* error);
  // Open, for a file that a capture may still be writing: every whole record
  // on disk is available, whatever the header's range says yet, and a file
  // too short for a header has none; false with `error` set when the header
  // cannot address records.
  bool OpenGrowing(const std::string& path, std::string* error);
  void Close();

  const CaptureFile& file() const { return file_; }
  Verdict Examine() const { return qv::cli::Examine(file_); }
  uint32_t record_size() const { return file_.header.recordSize; }
  int32_t format() const { return file_.header.format; }
  // After OpenRecords: the records that can be read, from index 0.
  uint64_t available() const { return available_; }

  // Reads records [start, start + count) into `buffer` through the handle
  // Open made: the file is never opened again, however often this reads.
  bool Read(uint64_t start, uint64_t count, uint8_t* buffer, std::string* error);

  // The records that --first and --count ask for of those available. A range
  // may be empty, also at the very end; one that runs past the end is cut
  // there, with a warning; false with `error` set when it starts past the end.
  bool SelectRange(int64_t first, std::optional<int64_t> count, RecordRange* range,
                   std::string* error) const;

  // Calls visit(index, record) for records [first, first + count) in order,
  // read a block at a time; false with `error` set when a read fails or visit
  // returns false (it sets `error` itself then).
  template <class Visit>
  bool ForEachRecord(uint64_t first, uint64_t count, std::string* error, Visit&& visit) {
    uint32_t size = record_size();
    uint32_t block = kRecordBlockBytes / size > 0 ? kRecordBlockBytes / size : 1;
    std::vector<uint8_t> records(static_cast<size_t>(block) * size);
    for (uint64_t done = 0; done < count;) {
      uint32_t n = static_cast<uint32_t>(count - done < block ? count - done : block);
      if (!Read(first + done, n, records.data(), error)) return false;
      for (uint32_t i = 0; i < n; ++i) {
        if (!visit(first + done + i, &records[size_t{i} * size])) return false;
      }
      done += n;
    }
    return true;
  }

 private:
  // The header's record size is one the records can be read in.
  bool AddressesRecords(std::string* error) const;

  std::ifstream in_;
  CaptureFile file_;
  uint64_t available_ = 0;
};

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_CAPTURE_FILE_CAPTURE_READER_H_
