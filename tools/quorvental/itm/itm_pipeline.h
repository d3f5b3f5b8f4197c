// The steps from a TPIU or ITM byte stream to timed packets: deframe (with a
// TPIU source ID), decode, time. Used by one thread.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_ITM_ITM_PIPELINE_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_ITM_ITM_PIPELINE_H_

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "itm/itm_clock.h"
#include "itm/itm_packets.h"
#include "itm/tpiu_deformatter.h"

namespace qv::cli {

struct ItmSummary {
  uint64_t input_bytes = 0;  // the file's trace bytes
  uint64_t itm_bytes = 0;    // what the decoder read (after the TPIU, with one)
  uint64_t packets = 0;
  uint64_t skipped = 0;  // bytes skipped after errors
  ItmErrors errors;
  TpiuCounts tpiu;
  bool timed = false;       // local timestamps came
  bool is_capture = false;  // a capture file, not a plain one
};

// Decodes bytes held in memory, with the same steps as ReadItm: the pipe that
// tests, benchmarks and live views feed.
class ItmPipeline {
 public:
  explicit ItmPipeline(std::optional<uint8_t> tpiu);
  // The packets whose time is known once `bytes` are read, appended to `out`.
  void Feed(std::span<const uint8_t> bytes, std::vector<ItmPacket>* out);
  // At the end: the packets held back for a timestamp.
  void Finish(std::vector<ItmPacket>* out);
  void Summarise(ItmSummary* summary) const;

 private:
  std::optional<TpiuDeformatter> tpiu_;
  ItmDecoder decoder_;
  ItmClock clock_;
  uint64_t input_bytes_ = 0, packets_ = 0;
  std::vector<uint8_t> itm_;  // the TPIU source's bytes of one piece
};

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_ITM_ITM_PIPELINE_H_
