/*
 * Passes each piece through the optional TPIU deframer, the packet decoder and the clock; packets
 * the clock held back open the next call's output, and Finish hands over the last of them.
 */
#include "itm/itm_pipeline.h"

namespace qv::cli {

ItmPipeline::ItmPipeline(std::optional<uint8_t> tpiu) {
  if (tpiu) tpiu_.emplace(*tpiu);
}

void ItmPipeline::Feed(std::span<const uint8_t> bytes, std::vector<ItmPacket>* out) {
  input_bytes_ += bytes.size();
  size_t from = out->size();
  clock_.TakeHeld(out);
  size_t decoded = out->size();
  if (tpiu_) {
    itm_.clear();
    tpiu_->Feed(bytes, &itm_);
    decoder_.Feed(itm_, out);
  } else {
    decoder_.Feed(bytes, out);
  }
  // Held packets were counted when first decoded, so counting starts at `decoded`; timing starts
  // at `from` to cover them too.
  packets_ += out->size() - decoded;
  clock_.Time(out, from);
}

void ItmPipeline::Finish(std::vector<ItmPacket>* out) {
  clock_.Flush(out);
}

void ItmPipeline::Summarise(ItmSummary* summary) const {
  summary->input_bytes = input_bytes_;
  summary->itm_bytes = decoder_.position();
  summary->packets = packets_;
  summary->skipped = decoder_.skipped();
  summary->errors = decoder_.errors();
  if (tpiu_) summary->tpiu = tpiu_->counts();
  summary->timed = clock_.timed();
}

}  // namespace qv::cli
