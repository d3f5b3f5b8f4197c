#include "capture/file/file_reader.h"

#include <quorvental/types.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>

#include "capture/decoders/formats.h"
#include "capture/decoders/trace_record.h"

namespace qv::capture {
namespace {

constexpr int64_t kHeaderLength = QV_FILE_HEADER_SIZE;
// The header's lengths are 32-bit: a longer file cannot be counted.
constexpr int64_t kLongestCountedFile = QV_LIMIT_FILE_BYTES;

// The records that a header's totalLength counts, as a capture's final header
// counts them: none for a length of a header or less.
int64_t CountedRecords(const qv_file_header& h) {
  if (h.recordSize == 0 || h.totalLength <= QV_FILE_HEADER_SIZE) return 0;
  return (int64_t{h.totalLength} - kHeaderLength) / h.recordSize;
}

int64_t LooseBytes(const FileState& s) {
  return (s.length - kHeaderLength) % s.header.recordSize;
}

// The first field that no capture writes, told in `reason`; false when the
// header's fields agree with each other.
bool FindDamage(const FileState& s, ReasonText& reason) {
  const qv_file_header& h = s.header;
  const Format& format = FormatOf(h.format);
  if (s.length > kLongestCountedFile) {
    reason.Add("the file is 4 GiB or longer, more than the header's 32-bit lengths can count.");
  } else if (h.recordSize == 0) {
    reason.Add("recordSize is 0, so no record can be addressed.");
  } else if (format.recordBytes != 0 && h.recordSize != format.recordBytes) {
    reason.Add("recordSize is %" PRIu32 ", but records of format %" PRId32 " (%s) are %" PRIu32
               " bytes.",
               h.recordSize, h.format, format.name, format.recordBytes);
  } else if (h.totalLength != 0 && h.totalLength < QV_FILE_HEADER_SIZE) {
    reason.Add("totalLength is %" PRIu32 ", less than the header's own 32 bytes.", h.totalLength);
  } else if (h.recordCount != CountedRecords(h)) {
    reason.Add("recordCount is %" PRIu32 ", but totalLength %" PRIu32 " holds %" PRId64
               " records of %" PRIu32 " bytes.",
               h.recordCount, h.totalLength, CountedRecords(h), h.recordSize);
  } else if (h.last != int64_t{h.recordCount} - 1) {
    reason.Add("last is %" PRId32 ", but recordCount %" PRIu32 " makes it %" PRId64 ".", h.last,
               h.recordCount, int64_t{h.recordCount} - 1);
  } else if (h.first != 0) {
    reason.Add("first is %" PRId32 ", not 0.", h.first);
  } else if (format.recordBytes != 0 && s.length == h.totalLength && LooseBytes(s) != 0) {
    reason.Add("the last %" PRId64 " bytes of the file do not fill a whole record.", LooseBytes(s));
  } else {
    return false;
  }
  return true;
}

void AddRecordsOnFile(const FileState& s, ReasonText& reason) {
  reason.Add("The file holds %" PRId64 " whole records, the header counts %" PRIu32 ".",
             WholeRecords(s), s.header.recordCount);
}

// What a finished file is worth knowing about, or that all is well.
void DescribeFinished(const FileState& s, ReasonText& reason) {
  const qv_file_header& h = s.header;
  switch (MeaningOf(h)) {
    case StatusMeaning::kNone:
      break;
    case StatusMeaning::kSizeLimit:
      reason.Add("status is %" PRId32
                 ": the last capture ended when the file reached the capture file's size limit.",
                 h.status);
      break;
    case StatusMeaning::kWriteFailed:
      reason.Add("status is %" PRId32
                 ": the last capture ended because the file could not take more (a full disk), "
                 "or its input callback answered %" PRId32 ".",
                 h.status, h.status);
      break;
    case StatusMeaning::kInputFailed:
    case StatusMeaning::kInputAnswer:
      reason.Add("status is %" PRId32
                 ": the last capture ended on a failed read (its input "
                 "callback answered %" PRId32 ").",
                 h.status, h.status);
      break;
  }
  if (LooseBytes(s) != 0) {
    reason.Add("the last %" PRId64 " bytes of the file do not fill a whole record.", LooseBytes(s));
  }
  if (reason.empty()) reason.Add("the header agrees with the file.");
}

const char* WhyNotOpened(platform::FileKind kind) {
  switch (kind) {
    case platform::FileKind::kMissing:
      return "no such file";
    case platform::FileKind::kDirectory:
      return "is a directory, not a capture file";
    case platform::FileKind::kOther:
      return "not a regular file";
    default:
      return "cannot be read";
  }
}

}  // namespace

void ReasonText::Add(const char* format, ...) {
  if (text_ == nullptr) return;
  size_t used = std::strlen(text_);
  if (used > 0 && used + 1 < size_) {
    text_[used++] = ' ';
    text_[used] = '\0';
  }
  if (used + 1 >= size_) return;
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text_ + used, size_ - used, format, arguments);
  va_end(arguments);
}

FileVerdict Judge(const FileState& s, ReasonText& reason) {
  const qv_file_header& h = s.header;
  if (!s.has_header()) {
    reason.Add("the file is %" PRId64 " bytes long, too short for the 32-byte header.", s.length);
    return FileVerdict::kNotCapture;
  }
  if (h.marker != kHeaderMarker) {
    reason.Add("marker is 0x%08" PRIX32 ", not 0x%08" PRIX32
               ": this is not a header that a capture wrote.",
               h.marker, kHeaderMarker);
    return FileVerdict::kNotCapture;
  }
  if (FindDamage(s, reason)) return FileVerdict::kDamaged;
  if (s.length < h.totalLength) {
    reason.Add("the file is %" PRId64 " bytes shorter than totalLength (%" PRIu32
               "): it was cut off.",
               h.totalLength - s.length, h.totalLength);
    AddRecordsOnFile(s, reason);
    return FileVerdict::kCutOff;
  }
  if (h.totalLength == 0) {
    reason.Add(
        "totalLength is 0: this is the header a capture writes when it starts on a new "
        "file, so that capture has not finished.");
    AddRecordsOnFile(s, reason);
    return FileVerdict::kUnfinished;
  }
  if (s.length > h.totalLength) {
    reason.Add("the file is %" PRId64 " bytes longer than totalLength (%" PRIu32
               "): a capture has not finished, or bytes were added.",
               s.length - h.totalLength, h.totalLength);
    AddRecordsOnFile(s, reason);
    return FileVerdict::kUnfinished;
  }
  DescribeFinished(s, reason);
  return FileVerdict::kFinished;
}

const char* VerdictName(int32_t verdict) {
  static const char* const kNames[] = {"finished", "unfinished", "cut_off", "damaged",
                                       "not_capture"};
  if (verdict < 0 || verdict >= static_cast<int32_t>(std::size(kNames))) return nullptr;
  return kNames[verdict];
}

AppendFit JudgeAppend(const FileState& s, int32_t format, uint32_t record_size,
                      ReasonText& reason) {
  if (s.length == 0) return AppendFit::kFits;  // the capture starts the file
  char why[512];
  ReasonText verdict_reason(why, sizeof why);
  FileVerdict verdict = Judge(s, verdict_reason);
  size_t why_length = std::strlen(why);
  if (why_length > 0 && why[why_length - 1] == '.') why[why_length - 1] = '\0';
  const qv_file_header& h = s.header;
  constexpr const char* kOutOfStep = "the records appended would be counted out of step";
  switch (verdict) {
    case FileVerdict::kNotCapture:
      reason.Add("is not a capture file (%s)", why);
      return AppendFit::kNotCapture;
    case FileVerdict::kUnfinished:
      reason.Add("is %" PRId64 " bytes long, but its header counts %" PRIu32
                 ": a capture of it has not finished (it is still running, or it crashed), or "
                 "the file was changed since, and %s",
                 s.length, h.totalLength, kOutOfStep);
      return AppendFit::kUnfinished;
    case FileVerdict::kCutOff:
    case FileVerdict::kDamaged:
      reason.Add("is %s: %s; %s", verdict == FileVerdict::kCutOff ? "cut off" : "damaged", why,
                 kOutOfStep);
      return AppendFit::kUnsound;
    case FileVerdict::kFinished:
      break;
  }
  if (h.recordSize != record_size) {
    reason.Add("counts records of %" PRIu32 " bytes and this capture's are %" PRIu32
               ": every record appended would be counted out of step",
               h.recordSize, record_size);
    return AppendFit::kRecordSize;
  }
  if (h.format != format && s.length > kHeaderLength) {
    reason.Add("holds records of format %" PRId32 " (%s) and this capture's are format %" PRId32
               " (%s): its header names one format for the whole file, so the earlier records "
               "would be relabelled",
               h.format, FormatOf(h.format).name, format, FormatOf(format).name);
    return AppendFit::kFormat;
  }
  return AppendFit::kFits;
}

int64_t WholeRecords(const FileState& s) {
  if (!s.has_capture_header() || s.header.recordSize == 0) return 0;
  return (s.length - kHeaderLength) / s.header.recordSize;
}

int FileReader::Open(const char* name, ReasonText& reason) {
  Close();
  if (name == nullptr) return TRACE_E_PARAM;
  file_ = platform::OpenForReading(name);
  if (file_ == platform::kNoFile) {
    reason.Add("%s", WhyNotOpened(platform::KindOf(name)));
    return TRACE_E_FILE;
  }
  if (Refresh() != 0) {
    Close();
    reason.Add("cannot be read");
    return TRACE_E_FILE;
  }
  return 0;
}

int FileReader::Refresh() {
  FileState next;
  next.length = platform::FileSize(file_);
  int64_t got = platform::ReadAt(file_, 0, next.bytes, QV_FILE_HEADER_SIZE);
  if (next.length < 0 || got < 0) return TRACE_E_FILE;
  next.held = static_cast<size_t>(got);
  // A file cut between the two calls holds less than its length said.
  if (next.length < got) next.length = got;
  if (next.has_header()) DecodeHeader(next.bytes, QV_FILE_HEADER_SIZE, next.header);
  state_ = next;
  return 0;
}

void FileReader::Close() {
  if (file_ != platform::kNoFile) platform::CloseFile(file_);
  file_ = platform::kNoFile;
  state_ = FileState();
}

int FileReader::Read(int64_t start, int64_t count, void* buffer) {
  // Arguments first, then the range, as qv_file_read documents them.
  if (buffer == nullptr && count != 0) return TRACE_E_PARAM;
  int64_t extent = Extent();
  if (start < 0 || count < 0 || start > extent || count > extent - start) return TRACE_E_RANGE;
  if (count == 0) return 0;
  // Within the extent, so within the file's length: no product overflows.
  uint64_t bytes = static_cast<uint64_t>(count) * state_.header.recordSize;
  if (bytes > std::numeric_limits<size_t>::max()) return TRACE_E_RANGE;
  int64_t offset = kHeaderLength + start * state_.header.recordSize;
  int64_t got = platform::ReadAt(file_, offset, buffer, static_cast<size_t>(bytes));
  return got == static_cast<int64_t>(bytes) ? 0 : TRACE_E_FILE;
}

}  // namespace qv::capture
