#include "itm/itm_clock.h"

namespace qv::cli {

void ItmClock::Add(std::span<const ItmPacket> packets, std::vector<ItmPacket>* out) {
  for (const ItmPacket& p : packets) {
    if (p.kind != ItmKind::kTimestamp) {
      if (held_.size() == kMostHeldPackets) Flush(out);
      held_.push_back(p);
      continue;
    }
    timed_ = true;
    now_ += static_cast<int64_t>(p.value);
    for (ItmPacket& h : held_) h.time = now_;
    out->insert(out->end(), held_.begin(), held_.end());
    held_.clear();
    out->push_back(p);
    out->back().time = now_;
  }
}

void ItmClock::Flush(std::vector<ItmPacket>* out) {
  out->insert(out->end(), held_.begin(), held_.end());
  held_.clear();
}

}  // namespace qv::cli
