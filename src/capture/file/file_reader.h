// The reader of capture files: a file opened for reading only, its length and
// header as taken at one moment, the verdict on them, the extent of whole
// records on file and reads of any range of those. The C interface
// (<quorvental/capture_reader.h>) and the capture streams' own read-back
// (GetCurrentRange, GetRecords) are both built on it, so every judgement of a
// file follows the same rules. Lengths, counts and offsets are 64-bit.
#ifndef QUORVENTAL_CAPTURE_FILE_FILE_READER_H_
#define QUORVENTAL_CAPTURE_FILE_FILE_READER_H_

#include <cstddef>
#include <cstdint>

#include "capture/file/capture_file.h"
#include "platform/file.h"

namespace qv::capture {

// The values of QV_FILE_FINISHED ... QV_FILE_NOT_CAPTURE.
enum class FileVerdict : int32_t {
  kFinished = 0,
  kUnfinished = 1,
  kCutOff = 2,
  kDamaged = 3,
  kNotCapture = 4,
};

// A caller's text buffer that a reason is written into, cut to fit and always
// terminated; a null text or a size of 0 takes nothing.
class ReasonText {
 public:
  ReasonText(char* text, size_t size) : text_(size > 0 ? text : nullptr), size_(size) {
    if (text_ != nullptr) text_[0] = '\0';
  }
  // Adds to what is there, with a space between two sentences.
  void Add(const char* format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 2, 3)))
#endif
      ;
  bool empty() const {
    return text_ == nullptr || text_[0] == '\0';
  }

 private:
  char* text_;
  size_t size_;
};

// A capture file's length and leading bytes, as taken at one moment.
struct FileState {
  int64_t length = 0;
  uint8_t bytes[QV_FILE_HEADER_SIZE] = {};  // the leading bytes, as many as `held`
  size_t held = 0;                          // QV_FILE_HEADER_SIZE once the file holds a header
  qv_file_header header = kEmptyHeader;     // decoded from `bytes` when it holds a whole header

  bool has_header() const { return held == QV_FILE_HEADER_SIZE; }
  // A whole header that carries the marker: the file is a capture's.
  bool has_capture_header() const { return has_header() && header.marker == kHeaderMarker; }
};

// The rules of qv_file_verdict; the reason says what decided it.
FileVerdict Judge(const FileState& state, ReasonText& reason);
// "finished" ... "not_capture"; nullptr for a value that is no verdict.
const char* VerdictName(int32_t verdict);

// The answers of qv_file_check_append.
enum class AppendFit : int32_t {
  kFits = 0,
  kNotCapture = 1,
  kUnfinished = 2,
  kUnsound = 3,
  kRecordSize = 4,
  kFormat = 5,
};
// Whether a capture of `format` and `record_size` may append its records to
// the file; the reason, a clause that follows the file's name, says why not.
AppendFit JudgeAppend(const FileState& state, int32_t format, uint32_t record_size,
                      ReasonText& reason);
// Whole records behind the header by the file's length; 0 unless the file
// holds a capture's header with a record size.
int64_t WholeRecords(const FileState& state);

class FileReader {
 public:
  FileReader() = default;
  ~FileReader() { Close(); }
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // Opens `name` for reading only and takes its state: 0, TRACE_E_PARAM for a
  // null name, TRACE_E_FILE when it does not open (the reason says why).
  int Open(const char* name, ReasonText& reason);
  // Takes the length and header again: 0, or TRACE_E_FILE when they cannot be
  // read (the state stays as it was).
  int Refresh();
  void Close();

  const FileState& state() const { return state_; }
  FileVerdict Verdict(ReasonText& reason) const { return Judge(state_, reason); }
  int64_t Extent() const { return WholeRecords(state_); }
  // Copies records start .. start + count - 1 in one positioned read: 0,
  // TRACE_E_PARAM (a null buffer for a count above 0), TRACE_E_RANGE (not all
  // within the extent, or too large for memory), TRACE_E_FILE (a short read).
  int Read(int64_t start, int64_t count, void* buffer);

 private:
  platform::FileHandle file_ = platform::kNoFile;
  FileState state_;
};

}  // namespace qv::capture

#endif  // QUORVENTAL_CAPTURE_FILE_FILE_READER_H_
