// The 13-byte decoded record and the little-endian helpers that read input
// words and write records. Its layout is the public one of capture_reader.h
// (QV_RECORD_*): packed with fields at odd offsets, so it is always written
// and read byte by byte, never through a struct.
#ifndef QUORVENTAL_CAPTURE_DECODERS_TRACE_RECORD_H_
#define QUORVENTAL_CAPTURE_DECODERS_TRACE_RECORD_H_

#include <quorvental/capture_reader.h>

#include <cstdint>

namespace qv::capture {

constexpr int32_t kRecordBytes = QV_RECORD_SIZE;
constexpr uint8_t kKindPlain = QV_RECORD_KIND_PLAIN;
constexpr uint8_t kKindExtended = QV_RECORD_KIND_EXTENDED;
// The decoders write value and kind as one stretch, then extra and reserved.
static_assert(QV_RECORD_VALUE_OFFSET == 0 && QV_RECORD_KIND_OFFSET == 4 &&
                  QV_RECORD_EXTRA_OFFSET == QV_RECORD_KIND_OFFSET + 1 &&
                  QV_RECORD_RESERVED_OFFSET == QV_RECORD_EXTRA_OFFSET + 4 &&
                  QV_RECORD_SIZE == QV_RECORD_RESERVED_OFFSET + 4,
              "the record's fields lie back to back in file order");

inline uint32_t LoadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline uint64_t LoadLe64(const uint8_t* p) {
  return static_cast<uint64_t>(LoadLe32(p)) | static_cast<uint64_t>(LoadLe32(p + 4)) << 32;
}

inline void StoreLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Writes value and kind (bytes 0 to 4) of a record slot.
inline void StoreRecordValue(uint8_t* slot, uint32_t value, uint8_t kind) {
  StoreLe32(slot + QV_RECORD_VALUE_OFFSET, value);
  slot[QV_RECORD_KIND_OFFSET] = kind;
}

// Writes all 13 bytes of a record slot.
inline void StoreRecord(uint8_t* slot, uint32_t value, uint8_t kind, uint32_t extra) {
  StoreRecordValue(slot, value, kind);
  StoreLe32(slot + QV_RECORD_EXTRA_OFFSET, extra);
  StoreLe32(slot + QV_RECORD_RESERVED_OFFSET, 0);
}

// Reads the fields of a record slot.
inline qv_record LoadRecord(const uint8_t* slot) {
  return qv_record{LoadLe32(slot + QV_RECORD_VALUE_OFFSET), slot[QV_RECORD_KIND_OFFSET],
                   LoadLe32(slot + QV_RECORD_EXTRA_OFFSET),
                   LoadLe32(slot + QV_RECORD_RESERVED_OFFSET)};
}

}  // namespace qv::capture

#endif  // QUORVENTAL_CAPTURE_DECODERS_TRACE_RECORD_H_
