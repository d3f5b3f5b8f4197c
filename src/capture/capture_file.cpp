#include "capture/capture_file.h"

#include <quorvental/types.h>

#include <cstring>
#include <limits>

#include "capture/trace_record.h"

namespace qv::capture {
namespace {

using platform::FileHandle;
using platform::kNoFile;

constexpr int kWords = kHeaderBytes / 4;

// The word order is the file format, and FromWords must mirror it. Signed fields travel as bit
// patterns: last = -1 is stored as 0xFFFFFFFF and comes back as -1.
void ToWords(const TraceFileHeader& h, uint32_t* words) {
  words[0] = static_cast<uint32_t>(h.format);
  words[1] = h.totalLength;
  words[2] = h.recordSize;
  words[3] = h.recordCount;
  words[4] = static_cast<uint32_t>(h.first);
  words[5] = static_cast<uint32_t>(h.last);
  words[6] = static_cast<uint32_t>(h.status);
  words[7] = h.marker;
}

void FromWords(const uint32_t* words, TraceFileHeader& h) {
  h.format = static_cast<int32_t>(words[0]);
  h.totalLength = words[1];
  h.recordSize = words[2];
  h.recordCount = words[3];
  h.first = static_cast<int32_t>(words[4]);
  h.last = static_cast<int32_t>(words[5]);
  h.status = static_cast<int32_t>(words[6]);
  h.marker = words[7];
}

void SetEmptyRange(TraceFileHeader& header) {
  header.first = 0;
  header.last = -1;
}

// A file opened for reading back; closed when it goes out of scope.
class ReadHandle {
 public:
  explicit ReadHandle(const char* name)
      : file_(name ? platform::OpenFile(name, platform::Disposition::kOpenExisting) : kNoFile) {}
  ~ReadHandle() {
    if (file_ != kNoFile) platform::CloseFile(file_);
  }
  ReadHandle(const ReadHandle&) = delete;
  ReadHandle& operator=(const ReadHandle&) = delete;

  FileHandle get() const { return file_; }

  // The range on disk into `header`, or the empty range when the file is missing.
  void LoadRange(TraceFileHeader& header) const {
    if (file_ != kNoFile) {
      LoadHeader(file_, header);
    } else {
      SetEmptyRange(header);
    }
  }

 private:
  FileHandle file_;
};

bool InRange(const TraceFileHeader& header, int32_t start, int32_t count) {
  // Summed in 64 bits, so a large start and count cannot overflow. With last = 9, start 7 and
  // count 3 end at 9 and pass; count 4 ends at 10 and is refused.
  int64_t end = static_cast<int64_t>(start) + count - 1;
  return count >= 0 && start >= header.first && end <= header.last;
}

}  // namespace

void EncodeHeader(const TraceFileHeader& header, uint8_t* bytes) {
  uint32_t words[kWords];
  ToWords(header, words);
  for (int i = 0; i < kWords; ++i) StoreLe32(bytes + 4 * i, words[i]);
}

void DecodeHeader(const uint8_t* bytes, size_t length, TraceFileHeader& header) {
  uint8_t merged[kHeaderBytes];
  // Starting from the current header's own bytes means that whatever `length` does not cover
  // decodes back to the value it had.
  EncodeHeader(header, merged);
  std::memcpy(merged, bytes, length < kHeaderBytes ? length : kHeaderBytes);
  uint32_t words[kWords];
  for (int i = 0; i < kWords; ++i) words[i] = LoadLe32(merged + 4 * i);
  FromWords(words, header);
}

void LoadHeader(FileHandle file, TraceFileHeader& header) {
  uint8_t bytes[kHeaderBytes];
  int64_t got = platform::ReadAt(file, 0, bytes, kHeaderBytes);
  if (got > 0) DecodeHeader(bytes, static_cast<size_t>(got), header);
}

bool LoadCaptureHeader(FileHandle file, TraceFileHeader& header) {
  uint8_t bytes[kHeaderBytes];
  if (platform::ReadAt(file, 0, bytes, kHeaderBytes) != kHeaderBytes) return false;
  // Decoded into a copy, so a wrong marker leaves the caller's header untouched.
  TraceFileHeader stored = header;
  DecodeHeader(bytes, kHeaderBytes, stored);
  if (stored.marker != kHeaderMarker) return false;
  header = stored;
  return true;
}

bool StoreHeader(FileHandle file, const TraceFileHeader& header) {
  uint8_t bytes[kHeaderBytes];
  EncodeHeader(header, bytes);
  return platform::WriteAt(file, 0, bytes, kHeaderBytes) == kHeaderBytes;
}

// Format and recordSize are kept. The totalLength of 0 is what Judge later recognises as a capture
// that has not finished.
void StartFreshHeader(TraceFileHeader& header) {
  header.totalLength = 0;
  header.recordCount = 0;
  SetEmptyRange(header);
  header.status = 0;
  header.marker = kHeaderMarker;
}

void CloseHeader(TraceFileHeader& header, int32_t format, uint32_t totalLength) {
  header.format = format;
  header.totalLength = totalLength;
  // A stored length below a header's size would wrap the count to billions.
  bool counts = header.recordSize != 0 && totalLength > kHeaderBytes;
  // Division drops a partial record: totalLength 140 with 20-byte records gives 108 / 20 = 5, so
  // last is 4.
  header.recordCount = counts ? (totalLength - kHeaderBytes) / header.recordSize : 0;
  // With no records, 0 - 1 wraps to 4294967295 and the cast makes it -1, the mark of an empty
  // range.
  header.last = static_cast<int32_t>(header.recordCount - 1);
}

void ReadRange(const char* name, TraceFileHeader& header) {
  ReadHandle(name).LoadRange(header);
}

int ReadRecords(const char* name, int32_t start, int32_t count, void* buffer,
                TraceFileHeader& header) {
  ReadHandle file(name);
  file.LoadRange(header);
  if (!InRange(header, start, count)) return TRACE_E_RANGE;
  if (file.get() == kNoFile) return TRACE_E_FILE;
  uint64_t bytes = static_cast<uint64_t>(count) * header.recordSize;
  if (bytes > std::numeric_limits<size_t>::max()) return TRACE_E_RANGE;
  if (buffer == nullptr && bytes > 0) return TRACE_E_PARAM;
  int64_t offset = kHeaderBytes + static_cast<int64_t>(start) * header.recordSize;
  int64_t got = platform::ReadAt(file.get(), offset, buffer, static_cast<size_t>(bytes));
  return got == static_cast<int64_t>(bytes) ? 0 : TRACE_E_FILE;
}

void DeleteCaptureFile(const char* name, TraceFileHeader& header) {
  if (name != nullptr) platform::RemoveFile(name);
  SetEmptyRange(header);
}

}  // namespace qv::capture
