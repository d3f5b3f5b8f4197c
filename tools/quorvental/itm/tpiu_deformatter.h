// The TPIU's formatter undone: a stream of 16-byte frames that interleaves
// several trace sources, each named by a 7-bit ID, back into the bytes of the
// one source asked for. A frame's even bytes are either an ID (low bit 1) or
// a data byte whose low bit travels in the frame's last byte; its odd bytes
// are data. Full synchronisation (0x7FFFFFFF, FF FF FF 7F on the wire) sets
// where frames start; half synchronisation (0x7FFF) and ID 0 fill idle time
// and carry nothing. Before the first full synchronisation, frames are taken
// to start at the stream's first byte, as probes deliver them.
//
// Memory is one partial frame; a deformatter is used by one thread.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_ITM_TPIU_DEFORMATTER_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_ITM_TPIU_DEFORMATTER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qv::cli {

constexpr size_t kTpiuFrameBytes = 16;
constexpr uint8_t kTpiuNullId = 0;        // idle: its bytes are padding
constexpr uint8_t kTpiuLargestId = 0x7F;  // 0x7F itself is reserved

struct TpiuCounts {
  uint64_t frames = 0;                                     // whole frames taken apart
  uint64_t full_syncs = 0;                                 // full synchronisations seen
  uint64_t half_syncs = 0;                                 // half synchronisations in frames
  std::array<uint64_t, kTpiuLargestId + 1> bytes_by_id{};  // data bytes of each source
};

class TpiuDeformatter {
 public:
  // Keeps the bytes of source `id` (1 to 126).
  explicit TpiuDeformatter(uint8_t id) : wanted_(id) {}

  // Takes apart the frames `input` completes, appending the wanted source's
  // bytes to `out`; a frame cut at the end of `input` waits for the next call.
  void Feed(std::span<const uint8_t> input, std::vector<uint8_t>* out);

  const TpiuCounts& counts() const { return counts_; }

 private:
  // Writes the wanted source's bytes of a frame at `out`; gives where they end.
  uint8_t* TakeFrame(const uint8_t* frame, uint8_t* out);
  // TakeFrame of a frame whose only ID, if any, is its first byte, taking
  // effect at once.
  uint8_t* TakeOneSourceFrame(const uint8_t* frame, uint8_t* out);

  uint8_t wanted_;
  uint8_t current_ = kTpiuNullId;  // the source the next data byte belongs to
  std::array<uint8_t, kTpiuFrameBytes> partial_{};
  size_t partial_size_ = 0;
  uint32_t last_four_ = 0;  // the stream's last four bytes, for a sync across calls
  TpiuCounts counts_;
};

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_ITM_TPIU_DEFORMATTER_H_
