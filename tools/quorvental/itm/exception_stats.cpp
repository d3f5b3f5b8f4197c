/*
 * Rebuilds the nesting of exception handlers from trace events and sums up their times.
 * ExceptionStats::Add passes exception packets to the stack, which first charges the elapsed time
 * to the handler on top, then changes itself and reports starts and ends back through Began and
 * Ended, where the rows are updated. Packets must come in stream order, as the stack and the last
 * time seen carry over between calls.
 */
#include "itm/exception_stats.h"

#include <algorithm>

namespace qv::cli {

std::string FixedExceptionName(uint32_t number) {
  constexpr const char* kNames[kFirstExternalInterrupt] = {
      "Thread",   "Reset",      "NonMaskableInt", "HardFault", "MemoryManagement",
      "BusFault", "UsageFault", "SecureFault",    "",          "",
      "",         "SVCall",     "DebugMonitor",   "",          "PendSV",
      "SysTick"};
  return number < kFirstExternalInterrupt ? kNames[number] : "";
}

void ExceptionStack::Charge(int64_t now) {
  // An untimed event leaves last_ alone, so the next timed one charges the whole gap to the
  // handler on top by then.
  if (now == kUntimed) return;
  timed_ = true;
  // With 16 entered at 100, 17 entered at 130 and left at 150, and 16 left at 180, 16 owns 30 + 30
  // = 60 and 17 owns 20; the inclusive time of 16 is 80.
  if (last_ != kUntimed && !stack_.empty() && now > last_) {
    stack_.back().own += static_cast<uint64_t>(now - last_);
  }
  last_ = now;
}

void ExceptionStack::EndAbove(size_t keep, int64_t now, bool unseen, Listener& listener) {
  while (stack_.size() > keep) {
    Activation a = stack_.back();
    stack_.pop_back();
    listener.Ended(a, now, unseen);
  }
}

void ExceptionStack::Push(const Activation& a, Listener& listener) {
  stack_.push_back(a);
  listener.Began(a);
}

size_t ExceptionStack::Find(uint32_t number) const {
  for (size_t i = 0; i < stack_.size(); ++i) {
    if (stack_[i].number == number) return i;
  }
  return stack_.size();
}

void ExceptionStack::Event(const ItmPacket& p, Listener& listener) {
  uint32_t number = p.id % kExceptionNumbers;
  // Must precede any change to the stack: the time up to now belongs to the handler that was on
  // top.
  Charge(p.time);
  size_t at = Find(number);
  switch (static_cast<ExceptionEvent>(p.flavour)) {
    case ExceptionEvent::kEnter:
      // Entered again while on the stack: its end was lost.
      if (at < stack_.size()) EndAbove(at, p.time, true, listener);
      Push({number, p.time, 0, true}, listener);
      break;
    case ExceptionEvent::kExit:
      // The handlers above end first, as unseen; the named one alone ends as seen. An exit of a
      // handler not on the stack ends nothing.
      if (at < stack_.size()) {
        EndAbove(at + 1, p.time, true, listener);
        EndAbove(at, p.time, false, listener);
      }
      break;
    case ExceptionEvent::kReturn:
      // Thread mode is no handler, so a return to it means that none is left running.
      if (number == 0) {
        EndAbove(0, p.time, true, listener);
      } else if (at < stack_.size()) {
        EndAbove(at + 1, p.time, true, listener);
      } else {
        Push({number, p.time, 0, false}, listener);  // entered before the trace began
      }
      break;
  }
}

void ExceptionStats::Add(std::span<const ItmPacket> packets) {
  for (const ItmPacket& p : packets) {
    if (p.kind == ItmKind::kException) {
      // Set for a lone exit too, which gives its number a row with zero entries.
      seen_[p.id % kExceptionNumbers] = true;
      stack_.Event(p, *this);
    } else if (p.kind == ItmKind::kOverflow) {
      ++overflows_;
      if (!stack_.running().empty()) ++overflows_in_handlers_;
    }
  }
}

void ExceptionStats::Began(const Activation& a) {
  if (a.counted) ++rows_[a.number].entries;
}

void ExceptionStats::Ended(const Activation& a, int64_t now, bool unseen) {
  ExceptionRow& row = rows_[a.number];
  row.total += a.own;
  if (now != kUntimed && a.entered != kUntimed && now >= a.entered) {
    row.max = std::max(row.max, a.own);
    // A handler first seen by a return to it ran before then too.
    if (a.counted) row.inclusive += static_cast<uint64_t>(now - a.entered);
  }
  if (unseen) ++row.ended_unseen;
}

std::vector<ExceptionRow> ExceptionStats::Rows() const {
  std::vector<ExceptionRow> rows;
  // Starts at 1: thread mode gets no row.
  for (uint32_t n = 1; n < kExceptionNumbers; ++n) {
    if (!seen_[n]) continue;
    ExceptionRow row = rows_[n];
    row.number = n;
    // A handler still running at the end: its own time so far.
    for (const Activation& a : stack_.running()) {
      if (a.number == n) row.total += a.own;
    }
    rows.push_back(row);
  }
  return rows;
}

}  // namespace qv::cli
