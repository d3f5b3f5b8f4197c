#include "calls/call_profile.h"

#include <algorithm>

namespace qv::cli {

uint32_t CallProfile::PathOf(uint32_t parent, uint32_t node) {
  auto [it, added] = path_of_.try_emplace({parent, node}, static_cast<uint32_t>(paths_.size()));
  if (added) {
    paths_.push_back({parent, node});
    path_self_.emplace_back();
  }
  return it->second;
}

void CallProfile::Entered(const std::vector<Frame>& stack) {
  const Frame& top = stack.back();
  if (top.entry != Entry::kRoot) {
    ++nodes_[top.node].calls;
    bool tail = top.entry == Entry::kTail;
    if (tail) ++nodes_[top.node].tail_calls;
    if (stack.size() > 1) {
      SiteCalls& site = sites_[{stack[stack.size() - 2].node, top.site, top.node}];
      ++site.calls;
      if (tail) ++site.tail_calls;
    }
  }
  ++on_stack_[top.node];
  // Frames past the deepest stack kept count in the stack at that depth, so
  // that a deep recursion makes no more than that many stacks of its own.
  uint32_t path = path_stack_.empty()                   ? PathOf(kNoPath, top.node)
                  : path_stack_.size() >= kDeepestStack ? path_stack_.back()
                                                        : PathOf(path_stack_.back(), top.node);
  path_stack_.push_back(path);
}

void CallProfile::Folded(const std::vector<Frame>& stack) {
  const Frame& top = stack.back();
  ++nodes_[top.node].calls;
  if (stack.size() > 1) ++sites_[{top.node, top.site, top.node}].calls;
}

void CallProfile::Leaving(const std::vector<Frame>& stack, const Cost& now) {
  const Frame& top = stack.back();
  Cost inclusive = now - top.start;
  if (top.entry != Entry::kRoot && stack.size() > 1) {
    sites_[{stack[stack.size() - 2].node, top.site, top.node}].inclusive += inclusive;
  }
  if (--on_stack_[top.node] == 0) nodes_[top.node].inclusive += inclusive;
  path_stack_.pop_back();
}

void CallProfile::Ran(const std::vector<Frame>& stack, uint64_t address, bool record) {
  Cost cost{record ? 1u : 0u, 1};
  nodes_[stack.back().node].self += cost;
  addresses_[address] += cost;
  path_self_[path_stack_.back()] += cost;
}

std::vector<CallProfile::Stack> CallProfile::Stacks() const {
  std::vector<Stack> out;
  for (size_t p = 0; p < paths_.size(); ++p) {
    if (path_self_[p].instructions == 0) continue;
    Stack stack{{}, path_self_[p]};
    for (uint32_t at = static_cast<uint32_t>(p); at != kNoPath; at = paths_[at].parent) {
      stack.nodes.push_back(paths_[at].node);
    }
    std::reverse(stack.nodes.begin(), stack.nodes.end());
    out.push_back(std::move(stack));
  }
  return out;
}

}  // namespace qv::cli
