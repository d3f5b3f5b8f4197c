// plot: the record values against the record index as an SVG picture, thinned
// evenly to at most a few thousand points.
#include <fmt/format.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

#include "cli.h"
#include "records.h"

namespace qv::cli {
namespace {

constexpr double kWidth = 960, kHeight = 540;
// Margins around the drawing area, which is left with 960 - 110 - 30 = 820 by 540 - 50 - 60 = 430
// units.
constexpr double kLeft = 110, kRight = 30, kTop = 50, kBottom = 60;
// Steps aimed at along an axis; rounding the step changes how many ticks come out.
constexpr int kTickTarget = 6;

// `index` is the record's place in the capture, not among the points drawn, so thinned points keep
// their true position on the axis.
struct Point {
  uint64_t index;
  uint32_t value;
};

// The title holds a file name, where a bare & or < would make the SVG malformed.
std::string EscapeXml(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Round tick positions across [lo, hi]: steps of 1, 2 or 5 times a power of
// ten for indices, a power of two for values, which read well in hex.
std::vector<double> NiceTicks(double lo, double hi, bool binary) {
  double raw = (hi - lo) / kTickTarget;
  double step = 1;
  if (binary) {
    // A step under 1 is raised to 1, so ticks stay on whole values. For 0 to 1000 the raw step is
    // 166.7, log2 gives 7.4, and rounding up gives 2^8: ticks at 0, 256, 512 and 768.
    step = std::exp2(std::ceil(std::log2(std::max(raw, 1.0))));
  } else if (raw > 1) {
    double power = std::pow(10.0, std::floor(std::log10(raw)));
    double f = raw / power;
    // `f` is the raw step's leading part, from 1 up to 10. For 0 to 999 the raw step is 166.5, so
    // power is 100, f is 1.665 and the step 200: ticks at 0, 200, 400, 600 and 800.
    step = power * (f < 1.5 ? 1 : f < 3 ? 2 : f < 7 ? 5 : 10);
  }
  std::vector<double> ticks;
  // Starts at the first multiple of the step that is not below `lo`: from 300 in steps of 256,
  // that is 512.
  for (double t = std::ceil(lo / step) * step; t <= hi; t += step) ticks.push_back(t);
  return ticks;
}

// Linear map of [lo, hi] onto [out_lo, out_hi]; a flat range lands in the middle.
double Scale(double v, double lo, double hi, double out_lo, double out_hi) {
  if (hi <= lo) return (out_lo + out_hi) / 2;
  // `out_lo` may be the larger end. The y axis relies on this, since SVG counts y downwards.
  return out_lo + (v - lo) / (hi - lo) * (out_hi - out_lo);
}

// Needs at least one point, as the value range starts from points[0]. `total` counts the whole
// capture, so the x axis covers every record even when the points are thinned.
std::string RenderSvg(const std::vector<Point>& points, uint64_t total, const std::string& title) {
  // A single record gets an axis from 0 to 1, which keeps the range from being empty.
  double x_lo = 0, x_hi = total > 1 ? static_cast<double>(total - 1) : 1;
  double y_lo = points[0].value, y_hi = points[0].value;
  for (const Point& p : points) {
    y_lo = std::min<double>(y_lo, p.value);
    y_hi = std::max<double>(y_hi, p.value);
  }
  // When all values are equal, the range is widened by one so the axis still has a length; the
  // points then lie along its bottom.
  if (y_hi == y_lo) y_hi = y_lo + 1;
  // The corners come out as x from 110 to 930 and y from 480 at the bottom to 50 at the top.
  double px_lo = kLeft, px_hi = kWidth - kRight, py_lo = kHeight - kBottom, py_hi = kTop;

  fmt::memory_buffer svg;
  auto out = std::back_inserter(svg);
  fmt::format_to(out,
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" "
                 "viewBox=\"0 0 {0} {1}\" font-family=\"sans-serif\" font-size=\"12\">\n"
                 "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
                 "<text x=\"{2}\" y=\"28\" text-anchor=\"middle\" font-size=\"16\">{3}</text>\n",
                 kWidth, kHeight, kWidth / 2, EscapeXml(title));
  // SVG paints in document order, so the grid goes first and the points last, on top.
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
  // The same calls as for the grid, so each label falls on its line.
  for (double t : NiceTicks(x_lo, x_hi, false)) {
    fmt::format_to(out, "<text x=\"{:.1f}\" y=\"{}\" text-anchor=\"middle\">{:.0f}</text>\n",
                   Scale(t, x_lo, x_hi, px_lo, px_hi), py_lo + 18, t);
  }
  for (double t : NiceTicks(y_lo, y_hi, true)) {
    // The extra 4 units lower the text's baseline, which centres the label on its grid line.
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
  for (const Point& p : points) {
    fmt::format_to(out, "M{:.1f} {:.1f}h0",
                   Scale(static_cast<double>(p.index), x_lo, x_hi, px_lo, px_hi),
                   Scale(p.value, y_lo, y_hi, py_lo, py_hi));
  }
  fmt::format_to(out, "\"/>\n</svg>\n");
  return fmt::to_string(svg);
}

}  // namespace

int RunPlot(const PlotOptions& options) {
  RecordReader reader(options.file);
  std::string error;
  if (!reader.Open(&error)) return Fail("{}", error);
  uint64_t total = reader.available();
  if (total == 0) return Fail("{}: holds no records to plot", options.file);

  uint64_t count = total < options.points ? total : options.points;
  std::vector<uint8_t> record(reader.record_size());
  std::vector<Point> points;
  points.reserve(count);
  for (uint64_t j = 0; j < count; ++j) {
    // Spreads the picks from the first record to the last, rounding down: 4 of 11 records give 0,
    // 3, 6 and 10. Thinning needs options.points to be at least 2, because count - 1 is the
    // divisor.
    uint64_t index = count == total ? j : j * (total - 1) / (count - 1);
    if (!reader.Read(index, 1, record.data(), &error)) return Fail("{}", error);
    points.push_back({index, LeadingValue(record.data(), reader.record_size())});
  }

  const CaptureHeader& h = reader.file().header;
  std::string title = fmt::format("{}: {} records, format {}{}",
                                  std::filesystem::path(options.file).filename().string(), total,
                                  FormatName(h.format), count < total ? ", thinned" : "");
  std::ofstream out(options.output, std::ios::binary | std::ios::trunc);
  out << RenderSvg(points, total, title);
  // Closing writes out what is still buffered, so a full disk may show only now; the check has to
  // come after it.
  out.close();
  if (!out) return Fail("{}: cannot write the file", options.output);
  fmt::print("{}: {} of {} records drawn\n", options.output, count, total);
  return kExitOk;
}

}  // namespace qv::cli
