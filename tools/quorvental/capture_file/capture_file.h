// The capture file as the command sees it: the header, length, verdict and
// extent that the library's reader (<quorvental/capture_reader.h>) gives, so
// that the command judges every file as the library and the Python package
// do; what the command makes of them (capture's append checks, info's notes);
// and recover's rewrite of a header, encoded by the library. Records are read
// through CaptureReader (capture_reader.h).
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_CAPTURE_FILE_CAPTURE_FILE_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_CAPTURE_FILE_CAPTURE_FILE_H_

#include <quorvental/quorvental_c.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qv::cli {

bool SameHeader(const qv_file_header& a, const qv_file_header& b);

// The library's name of a verdict ("finished" ... "not_capture"), which the
// Python package prints too.
const char* VerdictName(int verdict);

// A capture file as the library's reader took it at one moment.
struct CaptureFile {
  std::string path;
  uint64_t length = 0;
  bool has_header = false;  // the file holds at least a header's bytes
  qv_file_header header{};
  int verdict = QV_FILE_NOT_CAPTURE;  // one of the QV_FILE_ verdicts
  std::string reason;                 // the library's reason for it
  uint64_t extent = 0;                // the whole records on file

  bool is_capture() const { return verdict != QV_FILE_NOT_CAPTURE; }
  // Bytes behind the last whole record of the extent, of a capture's file
  // whose header has a record size.
  uint64_t LooseBytes() const;
  // "not a capture file (why)", when it is none; empty otherwise.
  std::string NotACapture() const;
};

// What a nonzero status means (the library's qv_file_status_meaning), in the
// command's words, which know what the library cannot: which of its answers
// the quorvental command gives.
std::string StatusMeaning(const qv_file_header& header);

// Writes `header` with a capture's marker over the first 32 bytes, through the
// library's encoding; nothing else of the file changes.
bool StoreHeader(const std::string& path, const qv_file_header& header, std::string* error);
// Writes `header` as it is, its marker included: the bytes it was decoded from.
bool RestoreHeader(const std::string& path, const qv_file_header& header, std::string* error);
// Shortens the file to `length` bytes.
bool CutFile(const std::string& path, uint64_t length, std::string* error);

// `header` with the totals a finished capture would have written for a file
// of `length` bytes that holds `records` whole records.
qv_file_header FinalHeader(const qv_file_header& header, uint64_t length, uint64_t records);

// Why no header of records of `record_size` and `format` can count a file of
// `length` bytes (32 or more) so that a reader accepts it; empty when one can.
std::string WhyNoHeaderFits(uint64_t length, uint32_t record_size, int32_t format);

// Why `file` holds no records to count or append to at all: it is not a
// capture's, or its header has no record size; empty when it does.
std::string WhyNoRecords(const CaptureFile& file);
// "name old -> new" for each field that differs.
std::vector<std::string> DescribeChanges(const qv_file_header& before, const qv_file_header& after);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_CAPTURE_FILE_CAPTURE_FILE_H_
