// export --trace-events --trace itm: the ITM stream as Chrome's trace events.
// Exceptions are slices on a track of their own, nested as they ran (by the
// stack of exception_stats.h); the program's writes to stimulus ports are
// instant events on a track per port; PC samples are a counter track. Times
// are the local timestamps' cycles (at `rate` cycles a second, one a
// microsecond by default); a stream without timestamps is laid out by its
// bytes' positions instead.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_ITM_ITM_TRACE_EVENTS_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_ITM_ITM_TRACE_EVENTS_H_

#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <string>

#include "itm/exception_stats.h"
#include "itm/itm_packets.h"

namespace qv::cli {

class ItmTraceEvents : private ExceptionStack::Listener {
 public:
  // `name_of` names an exception number; `rate` is cycles a second, 0 for
  // one cycle a microsecond.
  ItmTraceEvents(std::string file, std::function<std::string(uint32_t)> name_of, double rate);

  void Add(std::span<const ItmPacket> packets);
  // Ends the handlers still running and closes the document.
  void End();
  // The text made since the last Take.
  std::string Take() { return std::move(text_); }
  uint64_t events() const { return events_; }

 private:
  void Began(const Activation& a) override;
  void Ended(const Activation& a, int64_t now, bool unseen) override;
  // The event's time in microseconds.
  double Micros(const ItmPacket& p) const;
  double Micros(int64_t cycles) const;
  void Event(const std::string& body);

  std::function<std::string(uint32_t)> name_of_;
  double rate_;
  ExceptionStack stack_;
  std::string text_;
  uint64_t events_ = 0;
  double last_ = 0;  // the latest event's time
  bool by_position_ = false;
  std::set<uint32_t> ports_;  // those with a track
};

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_ITM_ITM_TRACE_EVENTS_H_
