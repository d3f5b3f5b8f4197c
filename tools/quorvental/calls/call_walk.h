// The call stack of a traced program, rebuilt record by record from its code:
// a call pushes a frame that holds its return address, a return pops to the
// frame whose return address the next record is (several, when a longjmp or
// an exception return skips frames), a jump to another function's first
// instruction is a tail call. The walk takes either kind of trace: every
// executed instruction, or only the targets of taken branches (waypoints),
// between which it walks the straight-line code. Memory is bounded by the
// stack's depth and the program's code.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_CALLS_CALL_WALK_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_CALLS_CALL_WALK_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "calls/program_code.h"

namespace qv::cli {

enum class TraceKind { kInstructions, kWaypoints };

struct Cost {
  uint64_t records = 0;
  uint64_t instructions = 0;
  Cost operator-(const Cost& o) const {
    return {records - o.records, instructions - o.instructions};
  }
  Cost& operator+=(const Cost& o) {
    records += o.records;
    instructions += o.instructions;
    return *this;
  }
};

enum class Entry : uint8_t {
  kStart,      // the capture's first record: the run's start
  kRoot,       // one whose caller the trace never showed: a window's first record, or
               // where a return went to a caller below the trace's start
  kCall,       // a call instruction
  kTail,       // a jump to another function's first instruction
  kJump,       // a jump into another function's middle
  kException,  // control went where the code does not go: an exception, an interrupt
};

constexpr uint64_t kNoReturn = ~uint64_t{0};

struct Frame {
  uint32_t node = 0;  // ProgramCode's node
  Entry entry = Entry::kRoot;
  // Entered by a call, a tail call or an exception: a call in every view. A
  // jump into another function's middle is no call: its frame only says
  // whose code runs.
  bool called() const {
    return entry == Entry::kCall || entry == Entry::kTail || entry == Entry::kException;
  }
  uint32_t folded = 0;                  // recursive calls folded into this frame
  uint64_t return_address = kNoReturn;  // where the caller goes on
  uint64_t site = kNoReturn;            // the instruction that entered it
  Cost start;                           // the walk's counters as it was entered
};

// What the walk tells as it goes. `stack` is the whole stack, its top last.
class CallListener {
 public:
  virtual ~CallListener() = default;
  // stack.back() was entered (after a call, a tail call, ...).
  virtual void Entered(const std::vector<Frame>&) {}
  // A recursive call folded into stack.back() once the stack was deep.
  virtual void Folded(const std::vector<Frame>&) {}
  // The last call folded into stack.back() returns; it was entered at
  // `start`, and its inclusive cost is `now` - start.
  virtual void Unfolded(const std::vector<Frame>&, const Cost& /*start*/, const Cost& /*now*/) {}
  // stack.back() leaves; its inclusive cost is `now` - start.
  virtual void Leaving(const std::vector<Frame>&, const Cost& /*now*/) {}
  // An instruction ran in stack.back(): with a record of its own, or found by
  // the walk between waypoints.
  virtual void Ran(const std::vector<Frame>&, uint64_t /*address*/, bool /*record*/) {}
};

// The one depth every view of the calls keeps: deeper recursion is folded
// into its frame, and deeper stacks are cut there.
constexpr size_t kDeepestStack = 10000;

struct WalkLimits {
  size_t max_depth = kDeepestStack;         // deeper recursion into the same frame is folded
  size_t most_frames = 16 * kDeepestStack;  // a guard on memory: calls past it are not followed
  uint32_t max_straight_line = 1u << 16;    // instructions walked between two waypoints
  bool from_capture_start = true;           // the first record is the run's start
};

class CallWalk {
 public:
  CallWalk(ProgramCode& code, TraceKind kind, CallListener& listener, WalkLimits limits = {});

  // The next record's value.
  void Add(uint64_t value);
  // Closes the frames still open.
  void Finish();

  const Cost& cost() const { return now_; }
  uint64_t folded_calls() const { return folded_; }
  uint64_t dropped_calls() const { return dropped_; }  // past most_frames, not followed
  uint64_t unexplained() const { return unexplained_; }
  uint64_t undecodable_steps() const { return undecodable_steps_; }
  size_t deepest() const { return deepest_; }

 private:
  // Control went from the instruction at `from` to `to`.
  void Step(uint64_t from, const Instruction& insn, uint64_t to);
  void Unexplained(uint64_t from, const Instruction& insn, uint64_t to);
  void JumpTo(uint64_t from, uint64_t to);
  bool ReturnTo(uint64_t to);
  void Push(uint32_t node, Entry entry, uint64_t return_address, uint64_t site);
  // Whether `address` starts a stub: code of the program outside every
  // function (a PLT entry) that goes on by an indirect jump within a few
  // instructions.
  bool IsStub(uint64_t address);
  void Pop();
  void PopTo(size_t size);  // leaves the frames from index `size` up
  // How straight-line code from the last record reaches the next record:
  // the instruction `steps` on from it branches there (or does not decode),
  // falls through to it, or goes elsewhere.
  enum class Way : uint8_t { kBranch, kFellThrough, kUnexplained };
  struct StraightLine {
    uint32_t steps;
    Way how;
  };
  StraightLine FindWayTo(uint64_t to);
  // Walks straight-line code from the last record to the one at `to`.
  void WalkTo(uint64_t to);

  ProgramCode& code_;
  TraceKind kind_;
  CallListener& listener_;
  WalkLimits limits_;
  std::vector<Frame> stack_;
  // The counters as each folded call was entered, the last on top: folded
  // calls return last in, first out, whichever frame holds them.
  std::vector<Cost> folded_starts_;
  Cost now_;
  bool started_ = false;
  uint64_t last_ = 0;  // the address of the last record
  uint64_t folded_ = 0;
  uint64_t dropped_ = 0;
  uint64_t unexplained_ = 0;
  uint64_t undecodable_steps_ = 0;
  size_t deepest_ = 0;
  // A call into a stub: its frame is the stub's target's, pushed when the
  // stub jumps there, as callgrind and perf see through PLT entries.
  struct StubCall {
    Entry entry;  // a call, or a tail call (a jump into the stub)
    uint64_t return_address;
    uint64_t site;
  };
  std::optional<StubCall> stub_call_;
};

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_CALLS_CALL_WALK_H_
