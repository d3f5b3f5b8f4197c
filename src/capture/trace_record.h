// The 13-byte decoded record and the little-endian helpers that read input
// words and write records. The record is packed with fields at odd offsets, so
// it is always written byte by byte, never through a struct.
//
//   offset 0  value     32-bit little-endian
//   offset 4  kind      8-bit
//   offset 5  extra     32-bit little-endian
//   offset 9  reserved  32-bit, always 0
#ifndef QUORVENTAL_CAPTURE_TRACE_RECORD_H_
#define QUORVENTAL_CAPTURE_TRACE_RECORD_H_

#include <cstdint>

namespace qv::capture {

constexpr int32_t kRecordBytes = 13;
constexpr uint8_t kKindPlain = 0;
constexpr uint8_t kKindExtended = 15;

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
  StoreLe32(slot, value);
  slot[4] = kind;
}

// Writes all 13 bytes of a record slot.
inline void StoreRecord(uint8_t* slot, uint32_t value, uint8_t kind, uint32_t extra) {
  StoreRecordValue(slot, value, kind);
  StoreLe32(slot + 5, extra);
  StoreLe32(slot + 9, 0);
}

}  // namespace qv::capture

#endif  // QUORVENTAL_CAPTURE_TRACE_RECORD_H_
