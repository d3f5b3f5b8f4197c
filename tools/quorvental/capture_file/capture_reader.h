// The one way the command reads a capture file: through the library's reader
// (qv_file), opened once, read-only, for the file's length, header, verdict
// and extent, taken again on each Refresh, and for its records in large
// blocks.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_CAPTURE_FILE_CAPTURE_READER_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_CAPTURE_FILE_CAPTURE_READER_H_

#include <quorvental/quorvental_c.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture_file/capture_file.h"

namespace qv::cli {

// What the subcommands read and write at a time, whatever the file's size.
constexpr uint32_t kRecordBlockBytes = 1u << 16;

// The fields of a decoded record (formats 1 to 3), as the library decodes it.
using TraceRecordFields = qv_record;

TraceRecordFields DecodeTraceRecord(const uint8_t* record);
// The bytes of a record that make its value: all 8 of an 8-byte record (a
// 64-bit address), else the first (up to) four.
constexpr uint32_t LeadingBytes(uint32_t record_size) {
  return record_size == 8 ? 8 : record_size < 4 ? record_size : 4;
}
// The LeadingBytes of a record as a little-endian number.
uint64_t LeadingValue(const uint8_t* record, uint32_t record_size);

struct RecordRange {
  uint64_t first = 0;
  uint64_t count = 0;
};

class CaptureReader {
 public:
  CaptureReader() = default;
  ~CaptureReader() { Close(); }
  CaptureReader(const CaptureReader&) = delete;
  CaptureReader& operator=(const CaptureReader&) = delete;

  // Opens the file read-only and takes its state; false with `error` set
  // when it is missing, no regular file, or cannot be read.
  bool Open(const std::string& path, std::string* error);
  // Open, and false with "not a capture file (why)" in `error` for a file
  // that the library's verdict takes for none.
  bool OpenCapture(const std::string& path, std::string* error);
  // OpenCapture, for reading the records: the extent of whole records on
  // file is available, with a warning that gives the verdict when it is not
  // finished (a capture still writes the file or crashed, it was cut off, or
  // it is damaged); false with `error` set when the header cannot address
  // records.
  bool OpenRecords(const std::string& path, std::string* error);
  // Takes the file's state again, for a file that a capture writes; false
  // with `error` set when it cannot be read any more.
  bool Refresh(std::string* error);
  void Close();

  const CaptureFile& file() const { return file_; }
  uint32_t record_size() const { return file_.header.recordSize; }
  int32_t format() const { return file_.header.format; }
  // The records that can be read, from index 0: the extent.
  uint64_t available() const { return file_.extent; }
  // The header's record size is one the records can be read in; `error` set
  // otherwise.
  bool AddressesRecords(std::string* error) const;

  // Reads records [start, start + count) into `buffer` through the reader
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
  // Copies the reader's state into file_.
  void TakeState();
  // Says which records are read of a file whose verdict is not finished.
  void WarnOfVerdict() const;

  qv_file* reader_ = nullptr;
  CaptureFile file_;
};

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_CAPTURE_FILE_CAPTURE_READER_H_
