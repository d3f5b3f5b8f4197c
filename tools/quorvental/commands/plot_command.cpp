// plot: the record values against the record index as an SVG picture, thinned
// evenly to at most a few thousand points.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <vector>

#include "calls/call_trace.h"
#include "calls/flame_graph.h"
#include "capture_file/capture_reader.h"
#include "commands/command.h"
#include "output/output_file.h"
#include "output/svg_text.h"
#include "symbols/symbolizer.h"
#include "util/formats.h"
#include "util/option_checks.h"
#include "util/report.h"

namespace qv::cli {
namespace {

constexpr double kWidth = 960, kHeight = 540;
constexpr double kLeft = 110, kRight = 30, kTop = 50, kBottom = 60;
constexpr int kTickTarget = 6;
// With a program, function names stand right of the plot, a line apart.
constexpr double kRightWithNames = 210, kNameSpacing = 12;
constexpr size_t kNameLength = 30;

struct PlotOptions {
  std::string file;
  std::string output;
  uint32_t points = 3000;
  ProgramOptions program;
  bool flame = false;  // a flame graph of the calls rather than values against index
};

struct Point {
  uint64_t index;
  uint32_t value;
};

// A function that holds drawn points: a band across the plot over its range.
struct FunctionBand {
  uint64_t start, end;
  std::string name;
  size_t points;
};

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

std::string RenderSvg(const std::vector<Point>& points, uint64_t total, const std::string& title,
                      const std::vector<FunctionBand>& bands) {
  // A single index or a single value is drawn in the middle, off the axes.
  double x_lo = 0, x_hi = static_cast<double>(total - 1);
  if (total == 1) x_lo = -0.5, x_hi = 0.5;
  double y_lo = points[0].value, y_hi = points[0].value;
  for (const Point& p : points) {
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
  for (const Point& p : points) {
    fmt::format_to(out, "M{:.1f} {:.1f}h0",
                   Scale(static_cast<double>(p.index), x_lo, x_hi, px_lo, px_hi),
                   Scale(p.value, y_lo, y_hi, py_lo, py_hi));
  }
  fmt::format_to(out, "\"/>\n</svg>\n");
  return fmt::to_string(svg);
}

// The functions that hold any of the points, in address order.
std::vector<FunctionBand> Bands(const std::vector<Point>& points, const Symbolizer& symbols) {
  std::vector<size_t> held(symbols.functions().size(), 0);
  for (const Point& p : points) {
    if (std::optional<CodeLocation> at = symbols.Locate(p.value)) ++held[at->function];
  }
  std::vector<FunctionBand> bands;
  for (uint32_t f = 0; f < held.size(); ++f) {
    const FunctionSymbol& symbol = symbols.function(f);
    if (held[f] > 0) bands.push_back({symbol.start, symbol.end(), symbol.name, held[f]});
  }
  return bands;
}

// The picture is SVG only: a name that asks for another kind of picture (plot.png)
// is refused rather than given SVG under that name.
CLI::Validator SvgName() {
  return CLI::Validator(
      [](std::string& name) -> std::string {
        std::string ext = std::filesystem::path(name).extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (ext.empty() || ext == ".svg") return {};
        return fmt::format("{}: plot writes SVG only; name the output with .svg (e.g. {})", name,
                           std::filesystem::path(name).replace_extension(".svg").string());
      },
      "NAME.svg");
}

// One reader for all the points: the file is opened once, however many there are.
// plot --flame: the stacks of the calls rebuilt from the program's code.
int RunFlame(const PlotOptions& options) {
  std::string error;
  OutputFile out;
  if (!out.Open(options.output, {options.file, *options.program.elf}, &error)) {
    return Fail("{}", error);
  }
  WalkedCapture walked;
  if (!WalkCapture(options.program, options.file, &walked, &error)) return Fail("{}", error);
  std::string title =
      fmt::format("{}: {} of {}, {}", std::filesystem::path(options.file).filename().string(),
                  Counted(walked.total.instructions, "instruction"),
                  std::filesystem::path(*options.program.elf).filename().string(),
                  Counted(walked.profile->Stacks().size(), "stack"));
  out.Write(FlameGraphSvg(*walked.program.code, *walked.profile, title));
  if (!out.Commit(&error)) return Fail("{}", error);
  fmt::print("{}: a flame graph of {}\n", options.output,
             Counted(walked.total.instructions, "instruction"));
  return kExitOk;
}

int RunPlot(const PlotOptions& options) {
  if (options.flame) return RunFlame(options);
  std::string error;
  std::unique_ptr<Symbolizer> symbols;
  if (options.program.elf &&
      !(symbols = LoadProgramSymbols(options.program, ProgramParts::kFunctions, &error))) {
    return Fail("{}", error);
  }
  std::vector<std::string> inputs{options.file};
  if (options.program.elf) inputs.push_back(*options.program.elf);
  OutputFile out;
  if (!out.Open(options.output, inputs, &error)) return Fail("{}", error);
  CaptureReader reader;
  if (!reader.OpenRecords(options.file, &error)) return Fail("{}", error);
  uint64_t total = reader.available();
  if (total == 0) return Fail("{}: holds no records to plot", options.file);

  uint64_t count = total < options.points ? total : options.points;
  std::vector<uint8_t> record(reader.record_size());
  std::vector<Point> points;
  points.reserve(count);
  for (uint64_t j = 0; j < count; ++j) {
    uint64_t index = count == total ? j : j * (total - 1) / (count - 1);
    if (!reader.Read(index, 1, record.data(), &error)) return Fail("{}", error);
    points.push_back({index, LeadingValue(record.data(), reader.record_size())});
  }

  std::string title = fmt::format(
      "{}: {}, format {}{}", std::filesystem::path(options.file).filename().string(),
      Counted(total, "record"), FormatName(reader.format()), count < total ? ", thinned" : "");
  std::vector<FunctionBand> bands;
  if (options.program.elf) {
    bands = Bands(points, *symbols);
    title += fmt::format(", {} of {}", Counted(bands.size(), "function"),
                         std::filesystem::path(*options.program.elf).filename().string());
  }
  out.Write(RenderSvg(points, total, title, bands));
  if (!out.Commit(&error)) return Fail("{}", error);
  fmt::print("{}: {} of {} drawn\n", options.output, count, Counted(total, "record"));
  return kExitOk;
}

}  // namespace

CommandRun SetUpPlot(CLI::App& c) {
  auto o = std::make_shared<PlotOptions>();
  c.description("Draw a capture file's record values against their index as SVG.");
  c.add_option("FILE", o->file, "capture file")->required();
  c.add_option("-o,--output", o->output, "SVG file to write (NAME.svg)")
      ->required()
      ->check(SvgName());
  c.add_option("--points", o->points, "most points drawn (default 3000)")
      ->transform(WholeNumber("a number of points", 2, 100000));
  CLI::Option* elf = AddElfOption(c, o->program, "label the value axis");
  c.add_flag("--flame", o->flame,
             std::string("a flame graph of the calls rebuilt from --elf's code") +
                 (InstructionsAvailable() ? "" : " (not available in this build)"))
      ->needs(elf);
  return [o] { return RunPlot(*o); };
}

}  // namespace qv::cli
