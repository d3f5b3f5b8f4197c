// The capture file as it lies on disk: a 32-byte header of eight little-endian
// words, then the records; how the command judges one (info's verdict,
// capture's append checks) and rewrites its header (recover). Records are read
// through CaptureReader (capture_reader.h).
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_CAPTURE_FILE_CAPTURE_FILE_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_CAPTURE_FILE_CAPTURE_FILE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace qv::cli {

constexpr uint32_t kHeaderBytes = 32;
constexpr uint32_t kHeaderMarker = 0x01000000;
// What capture makes its input callback answer when reading the input fails.
constexpr int32_t kInputReadFailed = -16;

struct CaptureHeader {
  int32_t format = 0;
  uint32_t totalLength = 0;
  uint32_t recordSize = 0;
  uint32_t recordCount = 0;
  int32_t first = 0;
  int32_t last = -1;
  int32_t status = 0;
  uint32_t marker = 0;

  bool operator==(const CaptureHeader&) const = default;
};

CaptureHeader ParseHeader(const uint8_t* bytes);
void SerializeHeader(const CaptureHeader& header, uint8_t* bytes);

// A capture file as CaptureReader found it.
struct CaptureFile {
  std::string path;
  uint64_t length = 0;
  bool has_header = false;  // the file holds at least 32 bytes
  CaptureHeader header;

  // Whole records behind the header by the file's real length.
  uint64_t RecordsOnDisk() const;
  // Bytes behind the last whole record of `record_size` (not 0) bytes, of a
  // file that holds a header.
  uint64_t LooseBytes(uint32_t record_size) const;
};

// Writes `header` over the first 32 bytes; nothing else of the file changes.
bool StoreHeader(const std::string& path, const CaptureHeader& header, std::string* error);
// Shortens the file to `length` bytes.
bool CutFile(const std::string& path, uint64_t length, std::string* error);

struct Verdict {
  std::vector<std::string> problems;  // what disagrees; none means consistent
  std::vector<std::string> notes;     // true and worth knowing, but no fault
};

Verdict Examine(const CaptureFile& file);

// A header written by a capture: recognised marker and a record size.
bool IsRecognisedHeader(const CaptureHeader& header);
// `file`'s header with the totals a finished capture would have written for
// the file's real length, counted in records of `record_size` bytes.
CaptureHeader RecoveredHeader(const CaptureFile& file, uint32_t record_size);

// What appending records of `format` and `record_size` to `file` would do
// wrong: its header does not describe it, or its records are of another
// format or size; empty when the capture fits.
std::string AppendConflict(const CaptureFile& file, int32_t format, uint32_t record_size);

// "name old -> new" for each field that differs.
std::vector<std::string> DescribeChanges(const CaptureHeader& before, const CaptureHeader& after);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_CAPTURE_FILE_CAPTURE_FILE_H_
