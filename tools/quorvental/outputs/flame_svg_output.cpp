// plot --flame: the stacks of a call profile as a flame graph in SVG, one
// rectangle per frame, as wide as its inclusive cost, callers below their
// callees, named where the name fits.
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

// The stacks merged by their common callers: a node per distinct path.
struct FlameNode {
  uint32_t node = 0;
  uint64_t cost = 0;                          // inclusive: its own and its callees'
  std::map<std::string, FlameNode> children;  // by name, so siblings stand in name order
};

void Add(FlameNode& root, const ProgramCode& code, const CallProfile::Stack& stack) {
  FlameNode* at = &root;
  at->cost += stack.self.instructions;
  for (uint32_t node : stack.nodes) {
    FlameNode& child = at->children[code.NodeName(node)];
    child.node = node;
    child.cost += stack.self.instructions;
    at = &child;
  }
}

size_t Depth(const FlameNode& node) {
  size_t deepest = 0;
  for (const auto& [name, child] : node.children) deepest = std::max(deepest, Depth(child));
  return deepest + 1;
}

// Hues from red to yellow by the name, so a function keeps its colour, on
// every system (FNV-1a, where std::hash differs between them).
std::string Colour(const std::string& name) {
  uint32_t hash = 2166136261u;
  for (unsigned char c : name) hash = (hash ^ c) * 16777619u;
  return fmt::format("rgb({},{},{})", 205 + hash % 50, 80 + (hash >> 8) % 150, (hash >> 16) % 55);
}

void Draw(fmt::memory_buffer& svg, const std::string& name, const FlameNode& node, double x,
          double scale, double bottom, size_t depth, uint64_t total) {
  double width = static_cast<double>(node.cost) * scale;
  if (width < kNarrowest) return;
  double y = bottom - static_cast<double>(depth + 1) * kRowHeight;
  std::string text = EscapeXml(name);
  fmt::format_to(std::back_inserter(svg),
                 "<g><title>{} ({} instructions, {:.2f}%)</title><rect x=\"{:.2f}\" y=\"{:.2f}\" "
                 "width=\"{:.2f}\" height=\"{:.2f}\" fill=\"{}\" rx=\"2\"/>",
                 text, node.cost,
                 100.0 * static_cast<double>(node.cost) / static_cast<double>(total), x, y, width,
                 kRowHeight - 1, Colour(name));
  size_t fits = static_cast<size_t>((width - 6) / kCharWidth);
  if (fits >= 3) {
    std::string shown = name.size() <= fits ? name : name.substr(0, fits - 2) + "..";
    fmt::format_to(std::back_inserter(svg), "<text x=\"{:.2f}\" y=\"{:.2f}\">{}</text>", x + 3,
                   y + kRowHeight - 4, EscapeXml(shown));
  }
  svg.append(std::string_view("</g>\n"));
  for (const auto& [child_name, child] : node.children) {
    Draw(svg, child_name, child, x, scale, bottom, depth + 1, total);
    x += static_cast<double>(child.cost) * scale;
  }
}

}  // namespace

std::string FlameSvg(const FlameReport& report) {
  const ProgramCode& code = report.code;
  const std::string& title = report.title;
  FlameNode root;
  for (const CallProfile::Stack& stack : report.profile.Stacks()) Add(root, code, stack);
  size_t rows = Depth(root) - 1;
  double height = kTitleHeight + static_cast<double>(rows) * kRowHeight + 2 * kMargin;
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
  if (root.cost > 0) {
    double scale = (kWidth - 2 * kMargin) / static_cast<double>(root.cost);
    double x = kMargin;
    for (const auto& [name, child] : root.children) {
      Draw(svg, name, child, x, scale, height - kMargin, 0, root.cost);
      x += static_cast<double>(child.cost) * scale;
    }
  }
  svg.append(std::string_view("</svg>\n"));
  return fmt::to_string(svg);
}

}  // namespace qv::cli
