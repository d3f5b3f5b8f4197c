// plot --flame: the stacks of a call profile as a flame graph in SVG, one
// rectangle per frame, as wide as its inclusive cost, callers below their
// callees, named where the name fits; a stack whose outermost caller the
// trace does not show stands on "(unknown caller)". PC samples have no
// stacks: theirs is one row of bars.
#include "outputs/output_table.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "outputs/svg_text.h"

namespace qv::cli {
namespace {

constexpr double kWidth = 1200, kRowHeight = 16, kMargin = 10, kTitleHeight = 30;
constexpr double kCharWidth = 6.6;  // of the 11-pixel font, for names that fit
constexpr double kNarrowest = 0.3;  // frames narrower than this are not drawn

// The stacks merged by their common callers: a node per distinct path, kept
// in one vector (a deep stack makes a deep tree, walked without recursion).
struct FlameNode {
  std::string name;
  uint64_t cost = 0;                         // inclusive: its own and its callees'
  std::map<std::string, uint32_t> children;  // by name, so siblings stand in name order
};

class FlameTree {
 public:
  // The profile's stack tree, frames of one name under one caller merged.
  FlameTree(const ProgramCode& code, const CallProfile& profile, bool collapse_recursion)
      : nodes_(1) {
    std::vector<CallProfile::StackFrame> stacks = profile.StackTree(collapse_recursion);
    std::vector<uint32_t> flame_of(stacks.size());
    std::vector<size_t> depth(1, 0);
    uint32_t unknown = 0;  // the "(unknown caller)" frame, once there is one
    for (size_t f = 0; f < stacks.size(); ++f) {
      uint32_t caller = stacks[f].caller;
      uint32_t under = 0;
      if (caller == CallProfile::kCallerUnknown) {
        if (unknown == 0) unknown = Child(0, kUnknownCaller, depth);
        under = unknown;
      } else if (caller != CallProfile::kBottom) {
        under = flame_of[caller];
      }
      flame_of[f] = Child(under, code.NodeName(stacks[f].node), depth);
      nodes_[flame_of[f]].cost += stacks[f].self.instructions;
    }
    // Inclusive costs: a node comes after its parent.
    for (size_t n = nodes_.size(); n-- > 1;) nodes_[parents_[n]].cost += nodes_[n].cost;
    for (size_t d : depth) rows_ = std::max(rows_, d);
  }

  // One row of bars: stacks of one frame each.
  explicit FlameTree(const std::vector<FlameBar>& bars) : nodes_(1) {
    std::vector<size_t> depth(1, 0);
    for (const FlameBar& bar : bars) nodes_[Child(0, bar.name, depth)].cost += bar.samples;
    for (size_t n = nodes_.size(); n-- > 1;) nodes_[0].cost += nodes_[n].cost;
    rows_ = nodes_.size() > 1 ? 1 : 0;
  }

  const FlameNode& node(uint32_t index) const { return nodes_[index]; }
  size_t rows() const { return rows_; }

 private:
  uint32_t Child(uint32_t parent, const std::string& name, std::vector<size_t>& depth) {
    auto [it, added] =
        nodes_[parent].children.try_emplace(name, static_cast<uint32_t>(nodes_.size()));
    if (added) {
      nodes_.push_back({name, 0, {}});
      parents_.push_back(parent);
      depth.push_back(depth[parent] + 1);
    }
    return it->second;
  }

  std::vector<FlameNode> nodes_;  // the root, which is no frame, first
  std::vector<uint32_t> parents_{0};
  size_t rows_ = 0;
};

// Hues from red to yellow by the name, so a function keeps its colour, on
// every system (FNV-1a, where std::hash differs between them).
std::string Colour(const std::string& name) {
  uint32_t hash = 2166136261u;
  for (unsigned char c : name) hash = (hash ^ c) * 16777619u;
  return fmt::format("rgb({},{},{})", 205 + hash % 50, 80 + (hash >> 8) % 150, (hash >> 16) % 55);
}

void DrawFrame(fmt::memory_buffer& svg, const FlameNode& node, double x, double width, double y,
               uint64_t total, std::string_view unit) {
  std::string text = EscapeXml(node.name);
  fmt::format_to(std::back_inserter(svg),
                 "<g><title>{} ({} {}, {:.2f}%)</title><rect x=\"{:.2f}\" y=\"{:.2f}\" "
                 "width=\"{:.2f}\" height=\"{:.2f}\" fill=\"{}\" rx=\"2\"/>",
                 text, node.cost, unit,
                 100.0 * static_cast<double>(node.cost) / static_cast<double>(total), x, y, width,
                 kRowHeight - 1, Colour(node.name));
  size_t fits = static_cast<size_t>((width - 6) / kCharWidth);
  if (fits >= 3) {
    std::string shown = node.name.size() <= fits ? node.name : node.name.substr(0, fits - 2) + "..";
    fmt::format_to(std::back_inserter(svg), "<text x=\"{:.2f}\" y=\"{:.2f}\">{}</text>", x + 3,
                   y + kRowHeight - 4, EscapeXml(shown));
  }
  svg.append(std::string_view("</g>\n"));
}

// Each frame, then its callees left to right, from the bottom row up.
void Draw(fmt::memory_buffer& svg, const FlameTree& tree, double scale, double bottom,
          std::string_view unit) {
  struct Pending {
    uint32_t node;
    double x;
    size_t depth;
  };
  uint64_t total = tree.node(0).cost;
  std::vector<Pending> pending;
  auto push_children = [&](const FlameNode& parent, double x, size_t depth) {
    size_t first = pending.size();
    for (const auto& [name, child] : parent.children) {
      pending.push_back({child, x, depth});
      x += static_cast<double>(tree.node(child).cost) * scale;
    }
    std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
  };
  push_children(tree.node(0), kMargin, 0);
  while (!pending.empty()) {
    Pending at = pending.back();
    pending.pop_back();
    const FlameNode& node = tree.node(at.node);
    double width = static_cast<double>(node.cost) * scale;
    if (width < kNarrowest) continue;
    DrawFrame(svg, node, at.x, width, bottom - static_cast<double>(at.depth + 1) * kRowHeight,
              total, unit);
    push_children(node, at.x, at.depth + 1);
  }
}

// The picture of `tree`, its frames' costs counted in `unit`.
std::string Picture(const FlameTree& tree, const std::string& title, std::string_view unit) {
  double height = kTitleHeight + static_cast<double>(tree.rows()) * kRowHeight + 2 * kMargin;
  fmt::memory_buffer svg;
  auto out = std::back_inserter(svg);
  fmt::format_to(out,
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" "
                 "viewBox=\"0 0 {0} {1}\" font-family=\"monospace\" font-size=\"11\">\n"
                 "<rect width=\"100%\" height=\"100%\" fill=\"#fbfbf5\"/>\n"
                 "<text x=\"{2}\" y=\"20\" font-size=\"14\">{3}</text>\n",
                 kWidth, height, kWidth / 2 - 4 * static_cast<double>(title.size()),
                 EscapeXml(title));
  if (tree.node(0).cost > 0) {
    Draw(svg, tree, (kWidth - 2 * kMargin) / static_cast<double>(tree.node(0).cost),
         height - kMargin, unit);
  }
  svg.append(std::string_view("</svg>\n"));
  return fmt::to_string(svg);
}

}  // namespace

std::string FlameSvg(const FlameReport& report) {
  return Picture(FlameTree(report.code, report.profile, report.collapse_recursion), report.title,
                 "instructions");
}

std::string FlatFlameSvg(const FlatFlameReport& report) {
  return Picture(FlameTree(report.bars), report.title, "samples");
}

}  // namespace qv::cli
