// What a call walk adds up: per function its calls, self and inclusive cost,
// its callers and callees; per call site the calls and their cost, as
// callgrind writes them; per address the self cost; per stack (as folded
// stacks name them) the self cost. Everything grows with the program and the
// stacks it ran, never with the records.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_CALLS_CALL_PROFILE_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_CALLS_CALL_PROFILE_H_

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "calls/call_walk.h"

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

class CallProfile final : public CallListener {
 public:
  explicit CallProfile(uint32_t nodes) : nodes_(nodes), on_stack_(nodes, 0) {}

  void Entered(const std::vector<Frame>& stack) override;
  void Folded(const std::vector<Frame>& stack) override;
  void Leaving(const std::vector<Frame>& stack, const Cost& now) override;
  void Ran(const std::vector<Frame>& stack, uint64_t address, bool record) override;

  const std::vector<NodeCalls>& nodes() const { return nodes_; }
  const std::map<CallSite, SiteCalls>& sites() const { return sites_; }
  const std::unordered_map<uint64_t, Cost>& addresses() const { return addresses_; }

  // Each stack that ran code of its own, outermost first, with that cost;
  // the frames past kDeepestStack count in the stack of the frame there.
  static constexpr size_t kDeepestStack = 512;
  struct Stack {
    std::vector<uint32_t> nodes;
    Cost self;
  };
  std::vector<Stack> Stacks() const;

 private:
  struct PathStep {
    uint32_t parent;  // kNoPath at the bottom
    uint32_t node;
  };
  static constexpr uint32_t kNoPath = ~uint32_t{0};
  uint32_t PathOf(uint32_t parent, uint32_t node);

  std::vector<NodeCalls> nodes_;
  std::vector<uint32_t> on_stack_;  // frames of each node on the stack
  std::map<CallSite, SiteCalls> sites_;
  std::unordered_map<uint64_t, Cost> addresses_;
  std::vector<PathStep> paths_;
  std::vector<Cost> path_self_;
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> path_of_;
  std::vector<uint32_t> path_stack_;  // the path of each frame on the stack
};

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_CALLS_CALL_PROFILE_H_
