// The command's ITM/DWT pipeline (TPIU deformatter, packet decoder, clock)
// and the exception statistics on arbitrary bytes. The input's first byte
// picks the TPIU source (0: the bytes are ITM as they stand), its second the
// size of the pieces the rest is fed in. The packets must not depend on how
// the stream is cut, lie within it in order, be at most one a byte, and keep
// their times in order; the deformatter's bytes are those of the formatter's
// rules taken a byte at a time.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "check.h"
#include "itm/exception_stats.h"
#include "itm/itm_pipeline.h"

namespace {

using qv::cli::ItmPacket;
using qv::cli::ItmPipeline;

std::vector<ItmPacket> Decode(std::optional<uint8_t> tpiu, std::span<const uint8_t> bytes,
                              size_t piece, qv::cli::ItmSummary* summary) {
  ItmPipeline pipeline(tpiu);
  std::vector<ItmPacket> out;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    // Each piece in a block of its own size, so a read past it is a report.
    std::vector<uint8_t> block(
        bytes.begin() + static_cast<std::ptrdiff_t>(at),
        bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), at + piece)));
    pipeline.Feed(block, &out);
  }
  pipeline.Finish(&out);
  pipeline.Summarise(summary);
  return out;
}

// Source `id`'s bytes of whole frames, by the formatter's rules one byte at
// a time, for a stream without a full synchronisation.
std::vector<uint8_t> ReferenceBytes(uint8_t id, std::span<const uint8_t> stream) {
  std::vector<uint8_t> out;
  uint8_t current = 0;
  for (size_t f = 0; f + 16 <= stream.size(); f += 16) {
    const uint8_t* frame = stream.data() + f;
    for (size_t slot = 0; slot < 8; ++slot) {
      size_t i = 2 * slot;
      bool second = i < 14, aux = (frame[15] >> slot) & 1;
      if (frame[i] == 0xFF && second && frame[i + 1] == 0x7F) continue;  // half sync
      if (frame[i] & 1) {
        if (aux && second) {
          if (current == id) out.push_back(frame[i + 1]);
          current = frame[i] >> 1;
          continue;
        }
        current = frame[i] >> 1;
      } else if (current == id) {
        out.push_back(static_cast<uint8_t>(frame[i] | aux));
      }
      if (second && current == id) out.push_back(frame[i + 1]);
    }
  }
  return out;
}

bool HasFullSync(std::span<const uint8_t> stream) {
  for (size_t i = 0; i + 4 <= stream.size(); ++i) {
    if (stream[i] == 0xFF && stream[i + 1] == 0xFF && stream[i + 2] == 0xFF &&
        stream[i + 3] == 0x7F) {
      return true;
    }
  }
  return false;
}

bool Same(const ItmPacket& a, const ItmPacket& b) {
  return a.position == b.position && a.time == b.time && a.value == b.value && a.id == b.id &&
         a.kind == b.kind && a.size == b.size && a.flavour == b.flavour && a.wrap == b.wrap &&
         a.clock_changed == b.clock_changed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  std::optional<uint8_t> tpiu;
  if (data[0] & 0x7F) tpiu = static_cast<uint8_t>(data[0] & 0x7F);
  size_t piece = 1 + data[1];
  std::span<const uint8_t> stream(data + 2, size - 2);
  if (tpiu && !HasFullSync(stream)) {
    qv::cli::TpiuDeformatter deformatter(*tpiu);
    std::vector<uint8_t> bytes;
    deformatter.Feed(stream, &bytes);
    Check(bytes == ReferenceBytes(*tpiu, stream));
  }
  qv::cli::ItmSummary whole_summary, pieces_summary;
  std::vector<ItmPacket> whole = Decode(tpiu, stream, stream.size() + 1, &whole_summary);
  std::vector<ItmPacket> pieces = Decode(tpiu, stream, piece, &pieces_summary);
  Check(whole.size() == pieces.size());
  for (size_t i = 0; i < whole.size(); ++i) Check(Same(whole[i], pieces[i]));
  Check(whole_summary.errors.count == pieces_summary.errors.count);
  Check(whole.size() <= whole_summary.itm_bytes);
  Check(whole_summary.itm_bytes <= stream.size());
  Check(whole_summary.errors.positions.size() <= qv::cli::kKeptErrors);
  int64_t last_time = 0;
  for (size_t i = 0; i < whole.size(); ++i) {
    Check(whole[i].position < whole_summary.itm_bytes);
    if (i > 0) Check(whole[i].position > whole[i - 1].position);
    if (whole[i].time != qv::cli::kUntimed) {
      Check(whole[i].time >= last_time);
      last_time = whole[i].time;
    }
  }
  // Each entry is an exception packet's; a handler's longest run is part
  // of its own time.
  qv::cli::ExceptionStats stats;
  stats.Add(whole);
  uint64_t entries = 0, exceptions = 0;
  for (const qv::cli::ExceptionRow& row : stats.Rows()) {
    entries += row.entries;
    Check(row.max <= row.total);
  }
  for (const ItmPacket& p : whole) exceptions += p.kind == qv::cli::ItmKind::kException;
  Check(entries <= exceptions);
  return 0;
}
