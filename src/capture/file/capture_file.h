// The capture file: a 32-byte qv_file_header of eight little-endian words,
// then the records, record i at byte 32 + i * recordSize. The header on disk
// holds the totals of the last capture that ended on the file; the host reads
// the range and the records back through a handle of its own (read_back.h).
#ifndef QUORVENTAL_CAPTURE_FILE_CAPTURE_FILE_H_
#define QUORVENTAL_CAPTURE_FILE_CAPTURE_FILE_H_

#include <cstddef>
#include <cstdint>

#include <quorvental/capture_reader.h>

#include "platform/file.h"

namespace qv::capture {

constexpr uint32_t kHeaderMarker = QV_FILE_MARKER;
constexpr const char* kDefaultCaptureName = "qvst_%d.qvd";

// The header of no records and no format: what a stream holds before it has
// read a file, and what a file's missing bytes decode to.
constexpr qv_file_header kEmptyHeader = {0, 0, 0, 0, 0, -1, 0, kHeaderMarker};

void EncodeHeader(const qv_file_header& header, uint8_t* bytes);
// Replaces the fields that the first `length` bytes cover, byte by byte: a
// file shorter than a header replaces only the leading bytes it holds.
void DecodeHeader(const uint8_t* bytes, size_t length, qv_file_header& header);

// Loads the whole header at offset 0 into `header` when it is one that a
// capture wrote; false, leaving `header` as it was, when the 32 bytes cannot
// be read or do not carry kHeaderMarker.
bool LoadCaptureHeader(platform::FileHandle file, qv_file_header& header);
// Writes the 32 header bytes at offset 0; false when they did not all reach the file.
bool StoreHeader(platform::FileHandle file, const qv_file_header& header);

// The longest running length a capture file of `recordSize`-byte records may
// reach: 2^32 - 1 bytes, since the header counts in 32 bits, and with records
// of one byte 2^31 records, since the last one's index is 32-bit signed.
uint64_t LengthLimit(uint32_t recordSize);
// Whether a file whose header counts `header.totalLength` bytes has no room
// for another whole record within LengthLimit.
bool AtLengthLimit(const qv_file_header& header);

// The values of QV_STATUS_NONE ... QV_STATUS_INPUT_ANSWER: what a header's
// status says of how the last capture on the file ended.
enum class StatusMeaning : int32_t {
  kNone = 0,
  kInputFailed = 1,
  kSizeLimit = 2,
  kWriteFailed = 3,
  kInputAnswer = 4,
};
StatusMeaning MeaningOf(const qv_file_header& header);

// The empty range (0, -1): no records.
void SetEmptyRange(qv_file_header& header);
// The header a capture writes on a file that has none: an empty range, and
// the marker, whatever header the stream loaded before.
void StartFreshHeader(qv_file_header& header);
// The totals of a capture that ends with `totalLength` bytes counted on file.
void CloseHeader(qv_file_header& header, int32_t format, uint32_t totalLength);

}  // namespace qv::capture

#endif  // QUORVENTAL_CAPTURE_FILE_CAPTURE_FILE_H_
