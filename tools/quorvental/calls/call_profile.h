// What a call walk adds up: per function its calls, self and inclusive cost,
// its callers and callees; per call site the calls and their cost, as
// callgrind writes them; per address the self cost; per stack (as folded
// stacks name them) the self cost. Everything grows with the program and the
// stacks it ran, never with the records.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_CALLS_CALL_PROFILE_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_CALLS_CALL_PROFILE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "calls/call_walk.h"
#include "calls/program_code.h"

namespace qv::cli {

struct NodeCalls {
  uint64_t calls = 0;       // times it was entered (not as the trace's start)
  uint64_t tail_calls = 0;  // of them, by a jump
  Cost self;
  Cost inclusive;  // while it was on the stack, counted once however deep it recursed
};

// Calls from one instruction of a caller to one callee.
struct CallSite {
  uint32_t caller;
  uint64_t site;  // the calling instruction
  uint32_t callee;
  auto key() const { return std::tie(caller, site, callee); }
  bool operator<(const CallSite& o) const { return key() < o.key(); }
};

struct SiteCalls {
  uint64_t calls = 0;
  uint64_t tail_calls = 0;
  Cost inclusive;  // the sum over the calls, each from its entry to its return
};

// The frame that stands below a partial stack, in the views that draw stacks.
constexpr const char* kUnknownCaller = "(unknown caller)";

class CallProfile final : public CallListener {
 public:
  explicit CallProfile(const CodeNodes& nodes)
      : outside_node_(nodes.outside()), nodes_(nodes.count()), on_stack_(nodes.count(), 0) {}

  void Entered(const std::vector<Frame>& stack) override;
  void Folded(const std::vector<Frame>& stack) override;
  void Unfolded(const std::vector<Frame>& stack, const Cost& start, const Cost& now) override;
  void Leaving(const std::vector<Frame>& stack, const Cost& now) override;
  void Ran(const std::vector<Frame>& stack, uint64_t address, bool record) override;

  const std::vector<NodeCalls>& nodes() const { return nodes_; }
  const std::map<CallSite, SiteCalls>& sites() const { return sites_; }
  // The self cost per address of the program's code; code outside the
  // program counts in one bucket, so that memory grows with the program and
  // never with the addresses a trace shows.
  const std::unordered_map<uint64_t, Cost>& addresses() const { return addresses_; }
  const Cost& outside() const { return outside_; }

  // The stacks that ran, as a tree: each frame under its caller's frame,
  // which comes before it, with the cost that ran in it and not in its
  // callees. Frames past kDeepestStack count in the frame there. With
  // `collapse_recursion`, a run of one function's frames is one frame.
  static constexpr uint32_t kBottom = ~uint32_t{0};        // the caller of an outermost frame
  static constexpr uint32_t kCallerUnknown = kBottom - 1;  // ... whose caller the trace does
                                                           // not show (it starts inside it)
  struct StackFrame {
    uint32_t caller;  // its index, or one of the two above
    uint32_t node;
    Cost self;
  };
  std::vector<StackFrame> StackTree(bool collapse_recursion) const;

  // A stack that ran code of its own, outermost first, with that cost;
  // `partial` when its outermost frame's caller is unknown.
  struct Stack {
    std::vector<uint32_t> nodes;
    Cost self;
    bool partial = false;
  };
  // Calls `visit` for each stack of StackTree(collapse_recursion) that ran
  // code of its own, most instructions first.
  void ForEachStack(bool collapse_recursion, const std::function<void(const Stack&)>& visit) const;
  // Frames entered past kDeepestStack, whose stacks were cut there.
  uint64_t cut_frames() const { return cut_frames_; }
  // The most frames a stack held, up to kDeepestStack.
  size_t deepest_stack() const { return deepest_stack_; }

 private:
  struct PathStep {
    uint32_t parent;  // kBottom or kCallerUnknown below the outermost frame
    uint32_t node;
  };
  uint32_t PathOf(uint32_t parent, uint32_t node);

  uint32_t outside_node_;
  std::vector<NodeCalls> nodes_;
  std::vector<uint32_t> on_stack_;  // frames of each node on the stack
  std::map<CallSite, SiteCalls> sites_;
  std::unordered_map<uint64_t, Cost> addresses_;
  Cost outside_;
  std::vector<PathStep> paths_;
  std::vector<Cost> path_self_;
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> path_of_;
  std::vector<uint32_t> path_stack_;  // the path of each frame on the stack
  uint64_t cut_frames_ = 0;
  size_t deepest_stack_ = 0;
};

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_CALLS_CALL_PROFILE_H_
