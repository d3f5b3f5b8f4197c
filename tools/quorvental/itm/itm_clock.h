// The times of ITM packets. A local timestamp packet follows the packets it
// times and says how far the clock moved since the one before; so a packet's
// time is the clock after the next local timestamp, counted from the
// stream's start. ItmClock holds packets back until that timestamp comes, at
// most kMostHeldPackets of them: beyond that (a stream that has no
// timestamps, or stopped sending them) and at the end, they go on untimed.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_ITM_ITM_CLOCK_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_ITM_ITM_CLOCK_H_

#include <cstddef>
#include <span>
#include <vector>

#include "itm/itm_packets.h"

namespace qv::cli {

constexpr size_t kMostHeldPackets = 4096;

class ItmClock {
 public:
  // Appends the packets whose time is known after `packets` to `out`, timed.
  void Add(std::span<const ItmPacket> packets, std::vector<ItmPacket>* out);
  // The same in place, for packets a decoder appended to `out` after
  // TakeHeld: out[from...] are the held ones and then the new ones; those
  // whose time is not known yet go back to being held.
  void TakeHeld(std::vector<ItmPacket>* out);
  void Time(std::vector<ItmPacket>* out, size_t from);
  // At the end: the packets held back, untimed.
  void Flush(std::vector<ItmPacket>* out);

  bool timed() const { return timed_; }  // a local timestamp came

 private:
  std::vector<ItmPacket> held_;
  int64_t now_ = 0;
  bool timed_ = false;
};

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_ITM_ITM_CLOCK_H_
