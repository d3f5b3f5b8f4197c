// Exception statistics from the DWT's exception trace: per exception number,
// its entries, its own time (time in handlers that preempted it left out),
// its longest single run of own time, and its inclusive time, in the local
// timestamp's cycles.
//
// The handlers that run form a stack: an entry pushes one, an exit ends the
// one it names, and a return resumes the handler it names, ending the ones
// above it, whose exits were lost (an overflow) or never sent. A return to a
// handler that is not on the stack (entered before the trace began) puts it
// there. Time between two events goes to the handler on top; packets without
// a time count entries only. The stack holds each exception number at most
// once, so memory is bounded.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_ITM_EXCEPTION_STATS_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_ITM_EXCEPTION_STATS_H_

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "itm/itm_packets.h"

namespace qv::cli {

constexpr uint32_t kExceptionNumbers = 512;
constexpr uint32_t kFirstExternalInterrupt = 16;  // IRQ 0

struct ExceptionRow {
  uint32_t number = 0;
  uint64_t entries = 0;
  uint64_t total = 0;         // own time
  uint64_t max = 0;           // the longest own time of one activation
  uint64_t inclusive = 0;     // from entry to end, preempting handlers included
  uint64_t ended_unseen = 0;  // activations ended by a return above them, their exit lost
};

// One run of a handler, from its entry (or the return to it that showed it
// running) to its end.
struct Activation {
  uint32_t number;
  int64_t entered;  // kUntimed when the trace did not say
  uint64_t own;     // time on top of the stack so far
  bool counted;     // its entry was seen
};

// The stack of running handlers, by the rules above; what starts and ends
// goes to a listener, ends in the order the handlers unwind.
class ExceptionStack {
 public:
  class Listener {
   public:
    virtual ~Listener() = default;
    virtual void Began(const Activation& a) = 0;
    // `unseen`: ended by a later event, its own exit lost.
    virtual void Ended(const Activation& a, int64_t now, bool unseen) = 0;
  };

  // An exception trace packet.
  void Event(const ItmPacket& p, Listener& listener);
  const std::vector<Activation>& running() const { return stack_; }
  bool timed() const { return timed_; }

 private:
  // Gives the time since the last event to the handler on top.
  void Charge(int64_t now);
  // Ends the activations above position `keep` of the stack.
  void EndAbove(size_t keep, int64_t now, bool unseen, Listener& listener);
  void Push(const Activation& a, Listener& listener);
  // The stack position of `number`, or the stack's size.
  size_t Find(uint32_t number) const;

  std::vector<Activation> stack_;
  int64_t last_ = kUntimed;
  bool timed_ = false;
};

class ExceptionStats : private ExceptionStack::Listener {
 public:
  void Add(std::span<const ItmPacket> packets);
  // The exceptions that were seen, by number.
  std::vector<ExceptionRow> Rows() const;
  bool timed() const { return stack_.timed(); }
  uint64_t overflows() const { return overflows_; }
  uint64_t overflows_in_handlers() const { return overflows_in_handlers_; }

 private:
  void Began(const Activation& a) override;
  void Ended(const Activation& a, int64_t now, bool unseen) override;

  ExceptionStack stack_;
  std::array<ExceptionRow, kExceptionNumbers> rows_{};
  std::array<bool, kExceptionNumbers> seen_{};
  uint64_t overflows_ = 0, overflows_in_handlers_ = 0;
};

// CMSIS's name of an exception below 16 ("HardFault", "SysTick"; "Thread" for
// 0); empty for an external interrupt and a reserved number.
std::string FixedExceptionName(uint32_t number);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_ITM_EXCEPTION_STATS_H_
