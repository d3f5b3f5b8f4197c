// plot: the record values against the record index as an SVG picture, thinned
// evenly to at most a few thousand points.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <vector>

#include "calls/call_trace.h"
#include "capture_file/capture_reader.h"
#include "commands/command.h"
#include "commands/program_options.h"
#include "hits/hit_counter.h"
#include "itm/itm_input.h"
#include "itm/itm_options.h"
#include "outputs/output_file.h"
#include "outputs/output_table.h"
#include "symbols/symbolizer.h"
#include "util/formats.h"
#include "util/option_checks.h"
#include "util/report.h"

namespace qv::cli {
namespace {

// Bytes of address per bar of PC samples that no function holds.
constexpr uint64_t kSampleRangeBytes = 256;

// SetUpPlot binds the command-line options to these fields, and RunPlot reads them after parsing
// to choose between the value plot, the call flame graph and the flat sample graph.
struct PlotOptions {
  std::string file;
  RecordWindow window;
  std::string output;
  // The upper limit on points drawn, not the number drawn: a selection of 500 records gives 500
  // points. RunPlot's thinning divides by this less one, so it must be at least 2, which --points
  // enforces.
  uint32_t points = 3000;
  ProgramOptions program;
  bool flame = false;  // a flame graph of the calls rather than values against index
  bool collapse_recursion = false;
  TraceOptions trace;                  // --trace itm: the flame graph of the PC samples, flat
  const OutputKind* writer = nullptr;  // SVG
};

// The functions that hold any of the points, in address order.
std::vector<FunctionBand> Bands(const std::vector<PlotPoint>& points, const Symbolizer& symbols) {
  // One counter per function, indexed as symbols.functions() is, so a function number from Locate
  // can index it directly. Points whose value lies in no function are counted nowhere.
  std::vector<size_t> held(symbols.functions().size(), 0);
  for (const PlotPoint& p : points) {
    if (std::optional<CodeLocation> at = symbols.Locate(p.value)) ++held[at->function];
  }
  std::vector<FunctionBand> bands;
  // Walking the symbols in their own order gives the bands theirs; nothing is sorted here.
  // Functions without a point are skipped, so the picture is not filled with bands for code the
  // capture never touched.
  for (uint32_t f = 0; f < held.size(); ++f) {
    const FunctionSymbol& symbol = symbols.function(f);
    if (held[f] > 0) bands.push_back({symbol.start, symbol.end(), symbol.name, held[f]});
  }
  return bands;
}

// The picture is SVG only: a name that asks for another kind of picture (plot.png)
// is refused rather than given SVG under that name.
CLI::Validator SvgName() {
  // CLI11 takes an empty string as acceptance and any other as the error message to show.
  return CLI::Validator(
      [](std::string& name) -> std::string {
        std::string ext = std::filesystem::path(name).extension().string();
        // Lower-casing lets plot.SVG pass. The lambda takes unsigned char because std::tolower is
        // undefined for negative values, which a plain char can hold in a non-ASCII name.
        std::transform(ext.begin(), ext.end(), ext.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // A name with no extension is accepted and used as given; nothing is appended to it.
        // plot.png is refused with plot.svg as the suggestion.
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
  // The output is opened before the capture is walked, so an unusable name ends the command before
  // the long work. The elf is dereferenced unchecked because --flame needs --elf.
  if (!out.Open(options.output, {options.file, *options.program.elf}, &error)) {
    return Fail("{}", error);
  }
  WalkedCapture walked;
  if (!WalkCapture(options.program, options.file, options.window, &walked, &error))
    return Fail("{}", error);
  std::vector<CallProfile::StackFrame> tree = walked.profile->StackTree(options.collapse_recursion);
  // Only frames with instructions of their own count as stacks. If main calls f and all the
  // instructions fall in f, the tree has two frames but the title says one stack.
  auto stacks = static_cast<uint64_t>(std::count_if(
      tree.begin(), tree.end(), [](const auto& frame) { return frame.self.instructions > 0; }));
  std::string title = fmt::format(
      "{}: {} of {}, {}", std::filesystem::path(options.file).filename().string(),
      Counted(walked.total.instructions, "instruction"),
      std::filesystem::path(*options.program.elf).filename().string(), Counted(stacks, "stack"));
  out.Write(options.writer->flame(
      {*walked.program.code, *walked.profile, title, options.collapse_recursion}));
  WarnOfDeepStacks(*walked.profile, options.collapse_recursion);
  if (!out.Commit(&error)) return Fail("{}", error);
  fmt::print("{}: a flame graph of {}\n", options.output,
             Counted(walked.total.instructions, "instruction"));
  return kExitOk;
}

// The bars of the PC samples: a function each, or an address range where no
// function holds the samples.
std::vector<FlameBar> SampleBars(const HitCounter& counter, const Symbolizer& symbols) {
  std::vector<FlameBar> bars;
  for (const HitRow& row : counter.Rows()) {
    // The row's end is exclusive, so the label shows the last address instead: a row from 0x1000
    // to 0x1100 reads 0x1000-0x10ff.
    bars.push_back({row.function ? symbols.function(*row.function).name
                                 : fmt::format("0x{:x}-0x{:x}", row.start, row.end - 1),
                    row.hits});
  }
  return bars;
}

// plot --flame --trace itm: PC samples tell no stacks, so the graph is flat;
// the samples taken while the core slept are left out, and said.
int RunSampleFlame(const PlotOptions& options) {
  std::string error;
  OutputFile out;
  if (!out.Open(options.output, {options.file, *options.program.elf}, &error)) {
    return Fail("{}", error);
  }
  std::unique_ptr<Symbolizer> symbols =
      LoadProgramSymbols(options.program, ProgramParts::kFunctions, &error);
  if (!symbols) return Fail("{}", error);
  // The counter is given a bare pointer, so symbols has to stay alive until the bars are built.
  HitCounter counter(symbols.get(), kSampleRangeBytes);
  ItmSource source = options.trace.Source(options.file);
  ItmSummary summary;
  uint64_t asleep = 0;
  // Only samples passed to this callback reach the counter; those taken asleep come back just as a
  // number in asleep. The bars and the title's total therefore agree, and the sleeping samples
  // appear only in the closing message.
  auto at_work = [&](uint64_t pc) { counter.Add(pc); };
  if (!ReadPcSamples(source, at_work, &asleep, &summary, &error)) return Fail("{}", error);
  WarnOfItmSummary(source, summary);
  std::vector<FlameBar> bars = SampleBars(counter, *symbols);
  std::string title =
      fmt::format("{}: {} of {}", std::filesystem::path(options.file).filename().string(),
                  Counted(counter.total(), "PC sample"),
                  std::filesystem::path(*options.program.elf).filename().string());
  out.Write(options.writer->flat_flame({bars, title}));
  if (!out.Commit(&error)) return Fail("{}", error);
  fmt::print("{}: a flame graph of {}, {} while the core slept left out\n", options.output,
             Counted(counter.total(), "PC sample"), Counted(asleep, "sample"));
  return kExitOk;
}

int RunPlot(const PlotOptions& options) {
  // The ITM case is settled first because its input is a byte stream, for which the record window
  // and the record reader below have no meaning.
  if (options.trace.itm()) {
    if (!options.flame) return UsageError("plot --trace itm draws the PC samples: give --flame");
    if (options.window.first != 0 || options.window.count) {
      return Fail("--first and --count choose records, and an ITM trace is read as its bytes");
    }
    return RunSampleFlame(options);
  }
  if (options.flame) return RunFlame(options);
  std::string error;
  std::unique_ptr<Symbolizer> symbols;
  // Symbols are loaded only when a program is given, and a null result is then a failure. Without
  // one the pointer stays null, which is why the bands below are built under the same test.
  if (options.program.elf &&
      !(symbols = LoadProgramSymbols(options.program, ProgramParts::kFunctions, &error))) {
    return Fail("{}", error);
  }
  std::vector<std::string> inputs{options.file};
  if (options.program.elf) inputs.push_back(*options.program.elf);
  OutputFile out;
  if (!out.Open(options.output, inputs, &error)) return Fail("{}", error);
  CaptureReader reader;
  RecordRange range;
  if (!reader.OpenRecords(options.file, &error) ||
      !reader.SelectRange(options.window.first, options.window.count, &range, &error)) {
    return Fail("{}", error);
  }
  // The size of the selected window, not of the whole file; the title, the thinning and the
  // summary all use it.
  uint64_t total = range.count;
  if (total == 0) return Fail("{}: holds no records to plot", options.file);

  uint64_t count = total < options.points ? total : options.points;
  std::vector<uint8_t> record(reader.record_size());
  std::vector<PlotPoint> points;
  points.reserve(count);
  for (uint64_t j = 0; j < count; ++j) {
    // Thinning spaces the indexes evenly and keeps both ends: 10 records at 4 points give j * 9 /
    // 3, so 0, 3, 6 and 9. The division runs only when count is below total, where count is at
    // least 2, so the divisor is never zero. Adding range.first turns the offset into an index in
    // the file.
    uint64_t index = range.first + (count == total ? j : j * (total - 1) / (count - 1));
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
  out.Write(options.writer->values({points, total, title, bands}));
  if (!out.Commit(&error)) return Fail("{}", error);
  fmt::print("{}: {} of {} drawn\n", options.output, count, Counted(total, "record"));
  return kExitOk;
}

}  // namespace

CommandRun SetUpPlot(CLI::App& c) {
  // The options are shared because parsing writes into them after this function has returned. The
  // returned lambda holds a reference, which keeps the bound fields alive until the command runs.
  auto o = std::make_shared<PlotOptions>();
  c.description("Draw a capture file's record values against their index as SVG.");
  c.add_option("FILE", o->file, "capture file")->required();
  AddRangeOptions(c, o->window.first, o->window.count);
  c.add_option("-o,--output", o->output, "SVG file to write (NAME.svg)")
      ->required()
      ->check(SvgName());
  c.add_option("--points", o->points, "most points drawn (default 3000)")
      ->transform(WholeNumber("a number of points", 2, 100000));
  CLI::Option* elf = AddElfOption(c, o->program, "label the value axis");
  AddOutputFlags(c, Shown::kPlot, &o->writer);
  CLI::Option* flame =
      c.add_flag(
           "--flame", o->flame,
           std::string("a flame graph of the calls rebuilt from --elf's code (with --trace itm, "
                       "of the PC samples, flat)") +
               (InstructionsAvailable() ? "" : " (not available in this build)"))
          ->needs(elf);
  // Since --flame itself needs --elf, this flag requires both.
  c.add_flag("--collapse-recursion", o->collapse_recursion,
             "--flame draws a function that calls itself as one frame, however deep")
      ->needs(flame);
  AddTraceOptions(c, &o->trace);
  return [o] { return RunPlot(*o); };
}

}  // namespace qv::cli
