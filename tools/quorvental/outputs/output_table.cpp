/*
 * Holds the table of output formats and works out from it what a subcommand can offer. Shows
 * judges a line by which of its function slots are filled, so AddOutputFlags offers a new line
 * once those slots are set, with no second list to maintain. AddOutputFlags and AddExportOptions
 * register options with CLI11; what the user picked arrives later, during parsing, so the pointers
 * handed to them must still be valid then.
 */
#include "outputs/output_table.h"

#include <set>
#include <string>
#include <vector>

namespace qv::cli {
namespace {

// A slot that a line leaves out stays null, and that alone marks the result as one it cannot
// write.
constexpr OutputKind kOutputs[] = {
    {.name = "text",
     .flag = nullptr,
     .help = "print text",
     .records = MakeTextRecords,
     .header = TextHeader,
     .hits = TextHits,
     .line_hits = TextLineHits,
     .calls = TextCalls,
     .interval = TextInterval,
     .annotate = TextAnnotate},
    {.name = "csv", .flag = "--csv", .help = "print CSV", .records = MakeCsvRecords},
    {.name = "json",
     .flag = "--json",
     .help = "print JSON",
     .records = MakeJsonRecords,
     .header = JsonHeader,
     .hits = JsonHits,
     .line_hits = JsonLineHits,
     .calls = JsonCalls,
     .interval = JsonInterval},
    {.name = "svg",
     .flag = nullptr,
     .help = "write SVG",
     .values = ValuesSvg,
     .flame = FlameSvg,
     .flat_flame = FlatFlameSvg},
    {.name = "lcov", .flag = nullptr, .help = "write an lcov tracefile", .lcov = WriteLcov},
    {.name = "vcd",
     .flag = "--vcd",
     .help = "a Value Change Dump",
     .exporter = MakeVcdExporter,
     .export_options = VcdOptions},
    {.name = "callgrind",
     .flag = "--callgrind",
     .help = "a callgrind profile (for callgrind_annotate, KCacheGrind): records per function and "
             "source line of --elf, and the calls rebuilt from its code with their inclusive cost",
     .exporter = MakeCallgrindExporter,
     .needs_lines = true,
     .needs_code = true},
    {.name = "folded",
     .flag = "--folded",
     .help = "folded stacks (for flamegraph.pl, speedscope, inferno): the calls rebuilt from "
             "--elf's code, one line per stack with its instructions",
     .exporter = MakeFoldedExporter,
     .export_options = FoldedOptions,
     .needs_code = true},
    {.name = "trace-events",
     .flag = "--trace-events",
     .help = "Trace Event JSON (for Perfetto, chrome://tracing): one slice per call rebuilt from "
             "--elf's code, on one track, timestamps in records (--rate for time)",
     .exporter = MakeTraceEventsExporter,
     .export_options = TraceEventsOptions,
     .needs_code = true},
};

}  // namespace

std::span<const OutputKind> Outputs() {
  return kOutputs;
}

bool Shows(const OutputKind& output, Shown shown) {
  switch (shown) {
    case Shown::kRecords:
      return output.records != nullptr;
    case Shown::kHeader:
      return output.header != nullptr;
    case Shown::kProfile:
      // A profile may be shown by range, by line or by call, so an output must write all three to
      // be offered: csv has none of them and gets no flag here.
      return output.hits != nullptr && output.line_hits != nullptr && output.calls != nullptr;
    case Shown::kPlot:
      return output.values != nullptr && output.flame != nullptr;
    case Shown::kCoverage:
      return output.lcov != nullptr;
    case Shown::kExport:
      return output.exporter != nullptr;
    case Shown::kInterval:
      return output.interval != nullptr;
    case Shown::kAnnotate:
      return output.annotate != nullptr;
  }
  // Reached only when `shown` holds a value that is no enumerator.
  return false;
}

void AddOutputFlags(CLI::App& app, Shown shown, const OutputKind** chosen) {
  std::vector<CLI::Option*> added;
  for (const OutputKind& output : kOutputs) {
    if (!Shows(output, shown)) continue;
    // The default is set at once, before parsing, and a flag may replace it later. For kExport
    // each line has a flag, so `*chosen` keeps the caller's value until one is given.
    if (output.flag == nullptr) {
      *chosen = &output;
      continue;
    }
    // Capturing `output` by reference is sound after the loop because it refers to an element of
    // the static table.
    CLI::Option* flag = app.add_flag_callback(
        output.flag, [chosen, &output] { *chosen = &output; }, output.help);
    // CLI11 records an exclusion on both options, so linking to the earlier flags covers each
    // pair.
    for (CLI::Option* other : added) flag->excludes(other);
    added.push_back(flag);
  }
}

void AddExportOptions(CLI::App& app, ExportValues* values) {
  std::set<std::string> added;
  for (const OutputKind& output : kOutputs) {
    if (output.export_options == nullptr) continue;
    for (const ExportOption& option : output.export_options()) {
      // When two exports declare the same flag, the first one's type, help and check count.
      if (!added.insert(option.flag).second) continue;
      CLI::Option* given = nullptr;
      switch (option.type) {
        case ExportOption::Type::kFlag:
          // CLI11 keeps a reference to this element and writes to it while parsing, so it must not
          // move as later options are added.
          given = app.add_flag(option.flag, values->flags[option.flag], option.help);
          break;
        case ExportOption::Type::kReal:
          given = app.add_option(option.flag, values->reals[option.flag], option.help);
          break;
        case ExportOption::Type::kCount:
          given = app.add_option(option.flag, values->counts[option.flag], option.help);
          break;
      }
      // A transform may rewrite the given text before it is converted to a number, which a plain
      // check could not.
      if (option.check != nullptr) given->transform(option.check());
    }
  }
}

}  // namespace qv::cli
