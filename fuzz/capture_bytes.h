// What the capture-file targets know of a capture file's bytes, written down
// on their own rather than taken from the library, so that they check it; and
// the guard bytes around every buffer they hand it.
#ifndef QUORVENTAL_FUZZ_CAPTURE_BYTES_H_
#define QUORVENTAL_FUZZ_CAPTURE_BYTES_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr size_t kGuardBytes = 64;
constexpr uint8_t kGuard = 0xA5;
// Reads whose buffer would pass this are not made: the host promises that room.
constexpr uint64_t kMaxBufferBytes = 4u << 20;
constexpr uint32_t kHeaderBytes = 32;
constexpr uint32_t kHeaderMarker = 0x01000000;

inline uint32_t Le32(const std::vector<uint8_t>& bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
  return value;
}

inline bool AllGuard(const uint8_t* from, const uint8_t* to) {
  return std::all_of(from, to, [](uint8_t b) { return b == kGuard; });
}

#endif  // QUORVENTAL_FUZZ_CAPTURE_BYTES_H_
