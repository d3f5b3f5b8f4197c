// SVG: plot's record values against their index, with bands for the
// functions that hold them.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "outputs/output_table.h"
#include "outputs/svg_text.h"

namespace qv::cli {
namespace {

constexpr double kWidth = 960, kHeight = 540;
constexpr double kLeft = 110, kRight = 30, kTop = 50, kBottom = 60;
constexpr int kTickTarget = 6;
// With a program, function names stand right of the plot, a line apart.
constexpr double kRightWithNames = 210, kNameSpacing = 12;
constexpr size_t kNameLength = 30;

// Round tick positions across [lo, hi]: steps of 1, 2 or 5 times a power of
// ten for indices, a power of two for values, which read well in hex.
std::vector<double> NiceTicks(double lo, double hi, bool binary) {
  double raw = (hi - lo) / kTickTarget;
  double step = 1;
  if (binary) {
    step = std::exp2(std::ceil(std::log2(std::max(raw, 1.0))));
  } else if (raw > 1) {
    double power = std::pow(10.0, std::floor(std::log10(raw)));
    double f = raw / power;
    step = power * (f < 1.5 ? 1 : f < 3 ? 2 : f < 7 ? 5 : 10);
  }
  // Neither indices nor values are negative; + 0.0 makes a -0 a 0.
  std::vector<double> ticks;
  for (double t = std::max(std::ceil(lo / step) * step + 0.0, 0.0); t <= hi; t += step) {
    ticks.push_back(t);
  }
  return ticks;
}

// Linear map of [lo, hi] onto [out_lo, out_hi]; a flat range lands in the middle.
double Scale(double v, double lo, double hi, double out_lo, double out_hi) {
  if (hi <= lo) return (out_lo + out_hi) / 2;
  return out_lo + (v - lo) / (hi - lo) * (out_hi - out_lo);
}

// The bands shaded, and as many of their names as fit beside one another at
// the middle of their ranges, those with the most points first.
void RenderBands(fmt::memory_buffer& svg, const std::vector<FunctionBand>& bands, double y_lo,
                 double y_hi, double px_lo, double px_hi, double py_lo, double py_hi) {
  auto out = std::back_inserter(svg);
  auto y_of = [&](double v) {
    return std::clamp(Scale(v, y_lo, y_hi, py_lo, py_hi), py_hi, py_lo);
  };
  fmt::format_to(out, "<g stroke=\"none\">\n");
  for (size_t i = 0; i < bands.size(); ++i) {
    double top = y_of(static_cast<double>(bands[i].end)), bottom = y_of(bands[i].start);
    fmt::format_to(
        out, "<rect x=\"{}\" y=\"{:.1f}\" width=\"{}\" height=\"{:.1f}\" fill=\"{}\"/>\n", px_lo,
        top, px_hi - px_lo, std::max(bottom - top, 1.0), i % 2 ? "#eef2f8" : "#f6f3ec");
  }
  // The names that fit in the plot's height, those with the most points,
  // spread apart where their bands lie close and tied to them by a line.
  std::vector<size_t> named(bands.size());
  for (size_t i = 0; i < named.size(); ++i) named[i] = i;
  std::stable_sort(named.begin(), named.end(),
                   [&](size_t a, size_t b) { return bands[a].points > bands[b].points; });
  named.resize(std::min(named.size(), static_cast<size_t>((py_lo - py_hi) / kNameSpacing)));
  std::vector<std::pair<double, size_t>> labels;  // the middle of a band, from the top down
  for (size_t i : named) {
    labels.push_back({y_of((static_cast<double>(bands[i].start) + bands[i].end) / 2), i});
  }
  std::sort(labels.begin(), labels.end());
  std::vector<double> at(labels.size());
  for (size_t k = 0; k < labels.size(); ++k) {
    at[k] = std::max(labels[k].first, k == 0 ? py_hi : at[k - 1] + kNameSpacing);
  }
  for (size_t k = labels.size(); k-- > 0;) {
    at[k] = std::min(at[k], k + 1 == labels.size() ? py_lo : at[k + 1] - kNameSpacing);
  }
  fmt::format_to(out, "</g>\n<g font-size=\"11\">\n");
  for (size_t k = 0; k < labels.size(); ++k) {
    const std::string& full = bands[labels[k].second].name;
    std::string name = full.size() > kNameLength ? full.substr(0, kNameLength - 3) + "..." : full;
    fmt::format_to(out,
                   "<path d=\"M{} {:.1f}L{} {:.1f}\" stroke=\"#999\" fill=\"none\"/>"
                   "<text x=\"{}\" y=\"{:.1f}\">{}</text>\n",
                   px_hi, labels[k].first, px_hi + 16, at[k], px_hi + 20, at[k] + 4,
                   EscapeXml(name));
  }
  fmt::format_to(out, "</g>\n");
}

}  // namespace

std::string ValuesSvg(const ValuesReport& report) {
  const std::vector<PlotPoint>& points = report.points;
  const std::vector<FunctionBand>& bands = report.bands;
  uint64_t total = report.total;
  const std::string& title = report.title;
  // A single index or a single value is drawn in the middle, off the axes.
  double x_lo = 0, x_hi = static_cast<double>(total - 1);
  if (total == 1) x_lo = -0.5, x_hi = 0.5;
  double y_lo = points[0].value, y_hi = points[0].value;
  for (const PlotPoint& p : points) {
    y_lo = std::min<double>(y_lo, p.value);
    y_hi = std::max<double>(y_hi, p.value);
  }
  if (y_hi == y_lo) y_lo -= 0.5, y_hi += 0.5;
  double px_lo = kLeft, px_hi = kWidth - (bands.empty() ? kRight : kRightWithNames);
  double py_lo = kHeight - kBottom, py_hi = kTop;

  fmt::memory_buffer svg;
  auto out = std::back_inserter(svg);
  fmt::format_to(out,
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" "
                 "viewBox=\"0 0 {0} {1}\" font-family=\"sans-serif\" font-size=\"12\">\n"
                 "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
                 "<text x=\"{2}\" y=\"28\" text-anchor=\"middle\" font-size=\"16\">{3}</text>\n",
                 kWidth, kHeight, kWidth / 2, EscapeXml(title));
  RenderBands(svg, bands, y_lo, y_hi, px_lo, px_hi, py_lo, py_hi);
  fmt::format_to(out, "<g stroke=\"#ddd\" stroke-width=\"1\">\n");
  for (double t : NiceTicks(x_lo, x_hi, false)) {
    double x = Scale(t, x_lo, x_hi, px_lo, px_hi);
    fmt::format_to(out, "<line x1=\"{0:.1f}\" y1=\"{1}\" x2=\"{0:.1f}\" y2=\"{2}\"/>\n", x, py_lo,
                   py_hi);
  }
  for (double t : NiceTicks(y_lo, y_hi, true)) {
    double y = Scale(t, y_lo, y_hi, py_lo, py_hi);
    fmt::format_to(out, "<line x1=\"{0}\" y1=\"{1:.1f}\" x2=\"{2}\" y2=\"{1:.1f}\"/>\n", px_lo, y,
                   px_hi);
  }
  fmt::format_to(out, "</g>\n<g>\n");
  for (double t : NiceTicks(x_lo, x_hi, false)) {
    fmt::format_to(out, "<text x=\"{:.1f}\" y=\"{}\" text-anchor=\"middle\">{:.0f}</text>\n",
                   Scale(t, x_lo, x_hi, px_lo, px_hi), py_lo + 18, t);
  }
  for (double t : NiceTicks(y_lo, y_hi, true)) {
    fmt::format_to(out, "<text x=\"{}\" y=\"{:.1f}\" text-anchor=\"end\">0x{:08X}</text>\n",
                   px_lo - 8, Scale(t, y_lo, y_hi, py_lo, py_hi) + 4, static_cast<uint32_t>(t));
  }
  fmt::format_to(out,
                 "</g>\n<path d=\"M{0} {1}H{2}M{0} {1}V{3}\" stroke=\"black\" fill=\"none\"/>\n"
                 "<text x=\"{4}\" y=\"{5}\" text-anchor=\"middle\">record index</text>\n"
                 "<text x=\"18\" y=\"{6}\" text-anchor=\"middle\" "
                 "transform=\"rotate(-90 18 {6})\">value</text>\n",
                 px_lo, py_lo, px_hi, py_hi, (px_lo + px_hi) / 2, kHeight - 16,
                 (py_lo + py_hi) / 2);
  // Each point is a zero-length segment drawn with a round cap: a dot.
  fmt::format_to(out, "<path stroke=\"#1f5fa8\" stroke-width=\"3\" stroke-linecap=\"round\" d=\"");
  for (const PlotPoint& p : points) {
    fmt::format_to(out, "M{:.1f} {:.1f}h0",
                   Scale(static_cast<double>(p.index), x_lo, x_hi, px_lo, px_hi),
                   Scale(p.value, y_lo, y_hi, py_lo, py_hi));
  }
  fmt::format_to(out, "\"/>\n</svg>\n");
  return fmt::to_string(svg);
}

}  // namespace qv::cli
