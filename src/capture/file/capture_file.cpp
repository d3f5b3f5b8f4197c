#include "capture/file/capture_file.h"

#include <quorvental/types.h>

#include <algorithm>
#include <cstring>

#include "capture/decoders/trace_record.h"

namespace qv::capture {
namespace {

using platform::FileHandle;

constexpr int kWords = QV_FILE_HEADER_SIZE / 4;

void ToWords(const qv_file_header& h, uint32_t* words) {
  words[0] = static_cast<uint32_t>(h.format);
  words[1] = h.totalLength;
  words[2] = h.recordSize;
  words[3] = h.recordCount;
  words[4] = static_cast<uint32_t>(h.first);
  words[5] = static_cast<uint32_t>(h.last);
  words[6] = static_cast<uint32_t>(h.status);
  words[7] = h.marker;
}

void FromWords(const uint32_t* words, qv_file_header& h) {
  h.format = static_cast<int32_t>(words[0]);
  h.totalLength = words[1];
  h.recordSize = words[2];
  h.recordCount = words[3];
  h.first = static_cast<int32_t>(words[4]);
  h.last = static_cast<int32_t>(words[5]);
  h.status = static_cast<int32_t>(words[6]);
  h.marker = words[7];
}

}  // namespace

void EncodeHeader(const qv_file_header& header, uint8_t* bytes) {
  uint32_t words[kWords];
  ToWords(header, words);
  for (int i = 0; i < kWords; ++i) StoreLe32(bytes + 4 * i, words[i]);
}

void DecodeHeader(const uint8_t* bytes, size_t length, qv_file_header& header) {
  uint8_t merged[QV_FILE_HEADER_SIZE];
  EncodeHeader(header, merged);
  std::memcpy(merged, bytes, length < QV_FILE_HEADER_SIZE ? length : QV_FILE_HEADER_SIZE);
  uint32_t words[kWords];
  for (int i = 0; i < kWords; ++i) words[i] = LoadLe32(merged + 4 * i);
  FromWords(words, header);
}

bool LoadCaptureHeader(FileHandle file, qv_file_header& header) {
  uint8_t bytes[QV_FILE_HEADER_SIZE];
  if (platform::ReadAt(file, 0, bytes, QV_FILE_HEADER_SIZE) != QV_FILE_HEADER_SIZE) return false;
  qv_file_header stored = header;
  DecodeHeader(bytes, QV_FILE_HEADER_SIZE, stored);
  if (stored.marker != kHeaderMarker) return false;
  header = stored;
  return true;
}

bool StoreHeader(FileHandle file, const qv_file_header& header) {
  uint8_t bytes[QV_FILE_HEADER_SIZE];
  EncodeHeader(header, bytes);
  return platform::WriteAt(file, 0, bytes, QV_FILE_HEADER_SIZE) == QV_FILE_HEADER_SIZE;
}

uint64_t LengthLimit(uint32_t recordSize) {
  return std::min<uint64_t>(QV_LIMIT_FILE_BYTES,
                            QV_FILE_HEADER_SIZE + uint64_t{QV_LIMIT_RECORDS} * recordSize);
}

bool AtLengthLimit(const qv_file_header& header) {
  uint32_t size = header.recordSize;
  if (size == 0 || header.totalLength < QV_FILE_HEADER_SIZE) return false;
  uint64_t records = (header.totalLength - QV_FILE_HEADER_SIZE) / size;
  return QV_FILE_HEADER_SIZE + (records + 1) * size > LengthLimit(size);
}

StatusMeaning MeaningOf(const qv_file_header& header) {
  if (header.status == 0) return StatusMeaning::kNone;
  if (header.status == TRACE_INPUT_FAILED) return StatusMeaning::kInputFailed;
  if (header.status != TRACE_E_FILE) return StatusMeaning::kInputAnswer;
  return AtLengthLimit(header) ? StatusMeaning::kSizeLimit : StatusMeaning::kWriteFailed;
}

void SetEmptyRange(qv_file_header& header) {
  header.first = 0;
  header.last = -1;
}

void StartFreshHeader(qv_file_header& header) {
  header.totalLength = 0;
  header.recordCount = 0;
  SetEmptyRange(header);
  header.status = 0;
  header.marker = kHeaderMarker;
}

void CloseHeader(qv_file_header& header, int32_t format, uint32_t totalLength) {
  header.format = format;
  header.totalLength = totalLength;
  // A stored length below a header's size would wrap the count to billions.
  bool counts = header.recordSize != 0 && totalLength > QV_FILE_HEADER_SIZE;
  header.recordCount = counts ? (totalLength - QV_FILE_HEADER_SIZE) / header.recordSize : 0;
  header.last = static_cast<int32_t>(header.recordCount - 1);
}

}  // namespace qv::capture
