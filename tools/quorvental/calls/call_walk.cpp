#include "calls/call_walk.h"

namespace qv::cli {

CallWalk::CallWalk(ProgramCode& code, TraceKind kind, CallListener& listener, WalkLimits limits)
    : code_(code), kind_(kind), listener_(listener), limits_(limits) {}

void CallWalk::Push(uint32_t node, Entry entry, uint64_t return_address, uint64_t site) {
  if (stack_.size() >= limits_.max_depth) {
    Frame& top = stack_.back();
    if (top.node == node && top.return_address == return_address) {
      ++top.folded;
      ++folded_;
      folded_starts_.push_back(now_);
      listener_.Folded(stack_);
      return;
    }
    // Another function's frame goes on the stack as any other.
    if (stack_.size() >= limits_.most_frames) {
      ++dropped_;
      return;
    }
  }
  stack_.push_back({node, entry, 0, return_address, site, now_});
  deepest_ = std::max(deepest_, stack_.size());
  listener_.Entered(stack_);
}

void CallWalk::Pop() {
  Frame& top = stack_.back();
  if (top.folded > 0) {
    --top.folded;
    listener_.Unfolded(stack_, folded_starts_.back(), now_);
    folded_starts_.pop_back();
    return;
  }
  listener_.Leaving(stack_, now_);
  stack_.pop_back();
}

void CallWalk::PopTo(size_t size) {
  while (stack_.size() > size) Pop();
}

// The frame whose return address `to` is, with the frames above it, and the
// frames below it that a tail call or a jump left for it: they return
// together. False when no frame returns there.
bool CallWalk::ReturnTo(uint64_t to) {
  for (size_t i = stack_.size(); i-- > 0;) {
    if (stack_[i].return_address != to) continue;
    if (i + 1 == stack_.size() && stack_[i].folded > 0) {
      Pop();  // one of the folded calls
      return true;
    }
    while (i > 0 && (stack_[i].entry == Entry::kTail || stack_[i].entry == Entry::kJump)) --i;
    PopTo(i);
    return true;
  }
  return false;
}

bool CallWalk::IsStub(uint64_t address) {
  if (!code_.nodes().in_no_function(code_.NodeOf(address))) return false;
  uint64_t at = address;
  for (int steps = 0; steps < 3 && at - address < 16; ++steps) {
    const Instruction& insn = code_.At(at);
    if (insn.flow == Flow::kIndirectJump) return !insn.conditional;
    if (insn.flow != Flow::kOther) return false;
    at += insn.length;
  }
  return false;
}

void CallWalk::JumpTo(uint64_t from, uint64_t to) {
  uint32_t node = code_.NodeOf(to);
  if (stub_call_) {
    StubCall call = *stub_call_;
    stub_call_.reset();
    Push(node, call.entry, call.return_address, call.site);
    return;
  }
  if (!stack_.empty() && IsStub(to)) {
    stub_call_ = StubCall{Entry::kTail, stack_.back().return_address, from};
    return;
  }
  if (stack_.empty()) {
    Push(node, Entry::kRoot, kNoReturn, kNoReturn);
    return;
  }
  if (node == stack_.back().node) return;  // within the function
  if (code_.IsEntry(to)) {
    Push(node, Entry::kTail, stack_.back().return_address, from);
    return;
  }
  if (ReturnTo(to)) return;
  // Into a function that a frame below is in: a longjmp, or an exception
  // return that skipped the frames above it.
  for (size_t i = stack_.size() - 1; i-- > 0;) {
    if (stack_[i].node == node) {
      PopTo(i + 1);
      return;
    }
  }
  Push(node, Entry::kJump, stack_.back().return_address, from);
}

void CallWalk::Unexplained(uint64_t from, const Instruction& insn, uint64_t to) {
  uint32_t node = code_.NodeOf(to);
  uint32_t from_node = code_.NodeOf(from);
  // Within code outside the program there is no code to explain a step by.
  bool outside = from_node == code_.nodes().outside() && node == from_node;
  if (!outside) ++unexplained_;
  if (ReturnTo(to)) return;  // back from code the trace did not show, or an exception
  if (outside) return;
  if (from_node == code_.nodes().outside() || insn.flow == Flow::kUnknown) {
    JumpTo(from, to);
    return;
  }
  // Control left code that goes elsewhere: an exception or interrupt, whose
  // return goes on where the code would have.
  uint64_t resume = insn.flow == Flow::kOther ? from + insn.length
                    : insn.flow == Flow::kJump && insn.direct && !insn.conditional ? insn.target
                                                                                   : kNoReturn;
  Push(node, Entry::kException, resume, from);
}

void CallWalk::Step(uint64_t from, const Instruction& insn, uint64_t to) {
  uint64_t next = from + insn.length;
  if (insn.flow == Flow::kUnknown) {
    if (code_.NodeOf(from) != code_.nodes().outside()) ++undecodable_steps_;
    if (code_.NodeOf(from) == code_.NodeOf(to) && to > from && to - from <= 16) return;
    Unexplained(from, insn, to);
    return;
  }
  if (to == next && (insn.flow == Flow::kOther || insn.conditional || insn.target == next)) return;
  bool goes_there = !insn.direct || insn.target == to;
  switch (insn.flow) {
    case Flow::kCall:
      if (!goes_there) break;
      if (IsStub(to)) {
        stub_call_ = StubCall{Entry::kCall, next, from};
        return;
      }
      Push(code_.NodeOf(to), Entry::kCall, next, from);
      return;
    case Flow::kReturn:
      if (!ReturnTo(to)) {
        // A return to a caller the trace never showed: the frame ends, and
        // where it returns to takes its place.
        if (!stack_.empty()) Pop();
        if (stack_.empty()) {
          Push(code_.NodeOf(to), Entry::kRoot, kNoReturn, kNoReturn);
        } else {
          JumpTo(from, to);
        }
      }
      return;
    case Flow::kJump:
    case Flow::kIndirectJump:
      if (!goes_there) break;
      JumpTo(from, to);
      return;
    default:
      break;
  }
  Unexplained(from, insn, to);
}

// Where straight-line code from the last record hands control to `to`. A
// waypoint trace has no record where code falls through, so a branch that can
// go to `to` wins over reaching it by falling through (a loop entered from
// above runs its body once before its branch back makes the record); the fall
// through is taken only where no such branch follows it. Where several
// conditional branches could go to `to`, the trace cannot tell which did: the
// first is taken.
CallWalk::StraightLine CallWalk::FindWayTo(uint64_t to) {
  std::optional<StraightLine> fell_through;
  uint64_t at = last_;
  for (uint32_t steps = 0;; ++steps) {
    const Instruction& insn = code_.At(at);
    uint64_t next = at + insn.length;
    bool branch = insn.flow != Flow::kOther && insn.flow != Flow::kUnknown;
    if (branch && (!insn.direct || insn.target == to)) return {steps, Way::kBranch};
    if (insn.flow == Flow::kUnknown || steps >= limits_.max_straight_line ||
        (branch && !insn.conditional && insn.target != next)) {
      // Undecodable, too long, or a branch whose target should have had a record.
      if (fell_through) return *fell_through;
      return {steps, insn.flow == Flow::kUnknown ? Way::kBranch : Way::kUnexplained};
    }
    if (next == to && code_.At(to).repeats) {
      // A string instruction run again: its first run had no record, its
      // second has.
      return {steps + 1, Way::kFellThrough};
    }
    if (next == to && !fell_through) fell_through = StraightLine{steps, Way::kFellThrough};
    at = next;
  }
}

void CallWalk::WalkTo(uint64_t to) {
  StraightLine way = FindWayTo(to);
  uint64_t at = last_;
  for (uint32_t steps = 0; steps < way.steps; ++steps) {
    at += code_.At(at).length;
    ++now_.instructions;
    listener_.Ran(stack_, at, false);
  }
  if (way.how == Way::kFellThrough) return;
  if (way.how == Way::kBranch) {
    Step(at, code_.At(at), to);
  } else {
    Unexplained(at, code_.At(at), to);
  }
}

void CallWalk::Add(uint64_t value) {
  uint64_t address = code_.Address(value);
  if (!started_) {
    started_ = true;
    Push(code_.NodeOf(address), limits_.from_capture_start ? Entry::kStart : Entry::kRoot,
         kNoReturn, kNoReturn);
  } else if (address == last_ && code_.At(address).repeats) {
    // x86's rep: the same string instruction again.
  } else if (kind_ == TraceKind::kWaypoints) {
    WalkTo(address);
  } else {
    Step(last_, code_.At(last_), address);
  }
  // A stub's call is taken where it jumps; once control is out of the stub
  // without that, the stub was no way to a function.
  if (stub_call_ && !code_.nodes().in_no_function(code_.NodeOf(address))) stub_call_.reset();
  if (stack_.empty()) Push(code_.NodeOf(address), Entry::kRoot, kNoReturn, kNoReturn);
  ++now_.records;
  ++now_.instructions;
  listener_.Ran(stack_, address, true);
  last_ = address;
}

void CallWalk::Finish() {
  PopTo(0);
}

}  // namespace qv::cli
