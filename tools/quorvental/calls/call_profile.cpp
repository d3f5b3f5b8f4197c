/*
 * Turns the events of a call walk into costs per function, call site, address and stack. Entered
 * and Leaving keep path_stack_ in step with the walk's frames, and Ran charges each instruction to
 * the frame on top. Stacks are stored as a tree of paths, each pointing to its parent, so stacks
 * with a common beginning share it. StackTree and ForEachStack read that tree afterwards, with or
 * without recursion collapsed.
 */
#include "calls/call_profile.h"

#include <algorithm>
#include <map>

namespace qv::cli {

uint32_t CallProfile::PathOf(uint32_t parent, uint32_t node) {
  // The size before the push is the new path's index; a known pair keeps its old one. paths_ and
  // path_self_ must grow together, and a parent always has a lower index than its children, which
  // StackTree relies on.
  auto [it, added] = path_of_.try_emplace({parent, node}, static_cast<uint32_t>(paths_.size()));
  if (added) {
    paths_.push_back({parent, node});
    path_self_.emplace_back();
  }
  return it->second;
}

void CallProfile::Entered(const std::vector<Frame>& stack) {
  const Frame& top = stack.back();
  if (top.called()) {
    ++nodes_[top.node].calls;
    bool tail = top.entry == Entry::kTail;
    if (tail) ++nodes_[top.node].tail_calls;
    // The caller is the frame below the top; when there is none, the call counts for the function
    // but for no site.
    if (stack.size() > 1) {
      SiteCalls& site = sites_[{stack[stack.size() - 2].node, top.site, top.node}];
      ++site.calls;
      if (tail) ++site.tail_calls;
    }
  }
  ++on_stack_[top.node];
  // Frames past the deepest stack kept count in the stack at that depth, so
  // that a deep recursion makes no more than that many stacks of its own.
  uint32_t path;
  if (path_stack_.empty()) {
    path = PathOf(top.entry == Entry::kRoot ? kCallerUnknown : kBottom, top.node);
  } else if (path_stack_.size() >= kDeepestStack) {
    // The deepest path kept is pushed again, so that there is still one entry per frame for
    // Leaving to pop. With a limit of 3, frames 4 and 5 would both repeat the path of frame 3.
    path = path_stack_.back();
    ++cut_frames_;
  } else {
    path = PathOf(path_stack_.back(), top.node);
  }
  path_stack_.push_back(path);
  deepest_stack_ = std::max(deepest_stack_, std::min(path_stack_.size(), kDeepestStack));
}

// Counts a call of the top function to itself that gets no frame of its own, so neither on_stack_
// nor path_stack_ changes.
void CallProfile::Folded(const std::vector<Frame>& stack) {
  const Frame& top = stack.back();
  ++nodes_[top.node].calls;
  if (stack.size() > 1) ++sites_[{top.node, top.site, top.node}].calls;
}

void CallProfile::Unfolded(const std::vector<Frame>& stack, const Cost& start, const Cost& now) {
  const Frame& top = stack.back();
  // Only the site gets this cost: the function's own frame is still on the stack and will cover it
  // in Leaving.
  if (stack.size() > 1) sites_[{top.node, top.site, top.node}].inclusive += now - start;
}

void CallProfile::Leaving(const std::vector<Frame>& stack, const Cost& now) {
  const Frame& top = stack.back();
  Cost inclusive = now - top.start;
  if (top.called() && stack.size() > 1) {
    sites_[{stack[stack.size() - 2].node, top.site, top.node}].inclusive += inclusive;
  }
  // Only the last of a function's frames to leave adds to its inclusive cost. Entered at
  // instruction 10 and again at 14, left at 18 and 30, it gets 20, while the inner call's site
  // gets 4.
  if (--on_stack_[top.node] == 0) nodes_[top.node].inclusive += inclusive;
  path_stack_.pop_back();
}

void CallProfile::Ran(const std::vector<Frame>& stack, uint64_t address, bool record) {
  // Each call stands for one instruction, which may or may not have a record of its own.
  Cost cost{record ? 1u : 0u, 1};
  uint32_t node = stack.back().node;
  nodes_[node].self += cost;
  if (node == outside_node_) {
    outside_ += cost;
  } else {
    addresses_[address] += cost;
  }
  path_self_[path_stack_.back()] += cost;
}

std::vector<CallProfile::StackFrame> CallProfile::StackTree(bool collapse_recursion) const {
  std::vector<StackFrame> tree;
  if (!collapse_recursion) {
    for (size_t p = 0; p < paths_.size(); ++p) {
      // Frames keep the index of their path, so a path's parent serves as the caller unchanged.
      tree.push_back({paths_[p].parent, paths_[p].node, path_self_[p]});
    }
    return tree;
  }
  // Each path's frame in the collapsed tree; a path's parent comes before it.
  std::vector<uint32_t> frame_of(paths_.size());
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> frame_at;  // caller, node
  for (size_t p = 0; p < paths_.size(); ++p) {
    uint32_t parent = paths_[p].parent;
    uint32_t node = paths_[p].node;
    // The two markers are not indexes, so this has to be known before paths_[parent] is read.
    bool below = parent == kBottom || parent == kCallerUnknown;
    // main;f;f;g becomes main;f;g, with the cost of both f frames in one, and shares its frames
    // with a plain main;f;g. Only direct repeats merge: f;g;f stays as it is.
    if (!below && paths_[parent].node == node) {
      frame_of[p] = frame_of[parent];
    } else {
      uint32_t caller = below ? parent : frame_of[parent];
      auto [it, added] = frame_at.try_emplace({caller, node}, static_cast<uint32_t>(tree.size()));
      if (added) tree.push_back({caller, node, {}});
      frame_of[p] = it->second;
    }
    tree[frame_of[p]].self += path_self_[p];
  }
  return tree;
}

void CallProfile::ForEachStack(bool collapse_recursion,
                               const std::function<void(const Stack&)>& visit) const {
  std::vector<StackFrame> tree = StackTree(collapse_recursion);
  std::vector<uint32_t> order;
  for (uint32_t f = 0; f < tree.size(); ++f) {
    if (tree[f].self.instructions > 0) order.push_back(f);
  }
  // Stable, so stacks with equal counts stay in the order of the tree and the output doesn't vary
  // between runs.
  std::stable_sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) {
    return tree[x].self.instructions > tree[y].self.instructions;
  });
  Stack stack;  // one at a time: a deep recursion's stacks together are its depth squared
  for (uint32_t f : order) {
    // One Stack is reused for all visits, so `visit` must copy what it wants to keep.
    stack.nodes.clear();
    uint32_t at = f;
    // Climbs from the innermost frame to a marker, hence the reversal below; which marker ended
    // the climb tells whether the stack is partial.
    for (; at != kBottom && at != kCallerUnknown; at = tree[at].caller) {
      stack.nodes.push_back(tree[at].node);
    }
    std::reverse(stack.nodes.begin(), stack.nodes.end());
    stack.partial = at == kCallerUnknown;
    stack.self = tree[f].self;
    visit(stack);
  }
}

}  // namespace qv::cli
