/*
 * Gives packets the time of the local timestamp that follows them; those still waiting at the end
 * of a call are kept in held_ and put ahead of the next packets, so the order stays.
 */
#include "itm/itm_clock.h"

namespace qv::cli {

void ItmClock::Add(std::span<const ItmPacket> packets, std::vector<ItmPacket>* out) {
  size_t from = out->size();
  TakeHeld(out);
  out->insert(out->end(), packets.begin(), packets.end());
  Time(out, from);
}

void ItmClock::TakeHeld(std::vector<ItmPacket>* out) {
  out->insert(out->end(), held_.begin(), held_.end());
  held_.clear();
}

void ItmClock::Time(std::vector<ItmPacket>* out, size_t from) {
  ItmPacket* packets = out->data();
  size_t size = out->size(), waiting = from;
  for (size_t i = from; i < size; ++i) {
    ItmPacket& p = packets[i];
    if (p.kind != ItmKind::kTimestamp) {
      // Too many waiting: they go on untimed.
      if (i - waiting == kMostHeldPackets) waiting = i;
      continue;
    }
    timed_ = true;
    now_ += static_cast<int64_t>(p.value);
    // The timestamp itself is timed too: steps of 5 and then 3 give 5 to the packets up to the
    // first and 8 to those up to the second.
    for (size_t j = waiting; j <= i; ++j) packets[j].time = now_;
    waiting = i + 1;
  }
  held_.assign(out->begin() + static_cast<std::ptrdiff_t>(waiting), out->end());
  out->resize(waiting);
}

void ItmClock::Flush(std::vector<ItmPacket>* out) {
  TakeHeld(out);
}

}  // namespace qv::cli
