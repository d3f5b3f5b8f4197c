// profile: where a trace's records fall, counted per function of a program (or
// per address range where no function lies), most first; with --lines, per
// source line. The capture is read a block at a time and counted by a
// HitCounter, or per line by the line hits.
#include <fmt/format.h>

#include <algorithm>

#include "calls/call_trace.h"
#include "calls/trace_kind.h"
#include "capture_file/capture_reader.h"
#include "commands/command.h"
#include "commands/program_options.h"
#include "etm/etm_decode.h"
#include "etm/etm_text.h"
#include "hits/hit_counter.h"
#include "hits/line_hits.h"
#include "itm/exception_report.h"
#include "itm/itm_options.h"
#include "outputs/output_table.h"
#include "platform/system.h"
#include "symbols/module_symbols.h"
#include "symbols/symbolizer.h"
#include "util/option_checks.h"
#include "util/report.h"

namespace qv::cli {
namespace {

struct ProfileOptions {
  std::string file;
  RecordWindow window;
  ProgramOptions program;
  ModuleOptions modules;               // without --elf: the capture's modules
  uint32_t top = 20;                   // 0 for every row
  uint64_t range_size = 256;           // bytes of address per row without a program
  const OutputKind* output = nullptr;  // text or JSON
  bool lines = false;                  // per source line rather than per function
  bool calls = false;                  // the calls rebuilt from the program's code
  TraceOptions trace;                  // --trace itm: the PC samples of an ITM stream
  bool exceptions = false;             // with --trace itm: the exception statistics
};

// The rows --top shows, and what it leaves out summed up.
void Select(std::vector<HitRow> rows, uint32_t top, HitReport* report) {
  if (top != 0 && rows.size() > top) {
    report->hidden_rows = rows.size() - top;
    for (size_t i = top; i < rows.size(); ++i) report->hidden_records += rows[i].hits;
    rows.resize(top);
  }
  report->rows = std::move(rows);
}

// profile --lines: the lines that ran, most records first, each with the
// function its code lies in.
int ShowLineHits(const ProfileOptions& options, const LineHits& hits) {
  const SourceProfile& profile = hits.profile;
  std::vector<LineCount> rows;
  for (const LineCount& c : profile.lines) {
    if (c.records > 0) rows.push_back(c);
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const LineCount& x, const LineCount& y) { return x.records > y.records; });
  size_t shown = options.top == 0 ? rows.size() : std::min<size_t>(rows.size(), options.top);
  LineHitReport report{options.file, *options.program.elf,
                       hits,         std::move(rows),
                       shown,        static_cast<size_t>(OutputColumns())};
  fmt::print("{}", options.output->line_hits(report));
  return kExitOk;
}

int RunProfileLines(const ProfileOptions& options) {
  LineHits hits;
  std::string error;
  if (!CountLineHits(options.program, {options.file}, options.window, &hits, &error)) {
    return Fail("{}", error);
  }
  return ShowLineHits(options, hits);
}

// profile --calls: each function's calls, self and inclusive cost, callers
// and callees, from the call stack the program's code rebuilds.
int RunProfileCalls(const ProfileOptions& options) {
  WalkedCapture walked;
  std::string error;
  if (!WalkCapture(options.program, options.file, options.window, &walked, &error))
    return Fail("{}", error);
  CallReportSubject subject{options.file, WordsOf(walked.kind), walked.total, options.top};
  const ProgramCode& code = *walked.program.code;
  fmt::print("{}", options.output->calls({subject, code, *walked.profile,
                                          RankCalls(*walked.profile, options.top),
                                          static_cast<size_t>(OutputColumns())}));
  return kExitOk;
}

// What a decoded trace (ITM's PC samples, ETM's instructions) counted, read
// from `source`: per source line with --lines (from `by_address`), else per
// function or range (from `profile`, which counts against `symbols`).
int ShowDecodedCounts(const ProfileOptions& options, const std::string& source,
                      std::unique_ptr<Symbolizer> symbols, const HitCounter& profile,
                      const AddressTally& by_address) {
  if (options.lines) {
    LineHits hits;
    hits.profile = CountLines(*symbols, by_address);
    hits.program = std::move(symbols);
    return ShowLineHits(options, hits);
  }
  HitReport report{source,
                   0,
                   options.program.elf,
                   symbols.get(),
                   options.range_size,
                   profile,
                   {},
                   0,
                   0,
                   static_cast<size_t>(OutputColumns())};
  Select(profile.Rows(), options.top, &report);
  fmt::print("{}", options.output->hits(report));
  return kExitOk;
}

// profile --exceptions --trace itm: a row per exception, from the DWT's
// exception trace.
int RunProfileExceptions(const ProfileOptions& options, const Symbolizer* symbols) {
  std::string error;
  VectorNames names;
  if (symbols && !names.Load(*options.program.elf, *symbols, &error)) return Fail("{}", error);
  ExceptionStats stats;
  ItmSource source = options.trace.Source(options.file);
  ItmSummary summary;
  auto visit = [&](std::span<const ItmPacket> packets) {
    stats.Add(packets);
    return true;
  };
  if (!ReadItm(source, visit, &summary, &error)) return Fail("{}", error);
  WarnOfItmSummary(source, summary);
  ExceptionReport report{options.file, stats, stats.Rows(), symbols ? &names : nullptr};
  bool json = std::string(options.output->name) == "json";
  fmt::print("{}", json ? ExceptionJson(report) : ExceptionTable(report));
  return kExitOk;
}

// profile --trace itm: the PC samples counted per function (or range); the
// samples taken while the core slept are counted apart.
int RunProfileItm(const ProfileOptions& options, std::unique_ptr<Symbolizer> symbols) {
  std::string error;
  HitCounter profile(symbols.get(), options.range_size);
  AddressTally by_address;  // with --lines
  uint64_t asleep = 0;
  ItmSource source = options.trace.Source(options.file);
  ItmSummary summary;
  auto at_work = [&](uint64_t pc) {
    if (options.lines) {
      by_address.Add(pc);
    } else {
      profile.Add(pc);
    }
  };
  if (!ReadPcSamples(source, at_work, &asleep, &summary, &error)) return Fail("{}", error);
  WarnOfItmSummary(source, summary);
  if (options.lines) {
    Say("{}: {} while the core slept, counted apart", options.file, Counted(asleep, "PC sample"));
    return ShowDecodedCounts(options, options.file, std::move(symbols), profile, by_address);
  }
  int status = ShowDecodedCounts(options, options.file, std::move(symbols), profile, by_address);
  Say("{}: {} of the core at work, {} while it slept (counted apart)", options.file,
      Counted(profile.total(), "PC sample"), Counted(asleep, "sample"));
  return status;
}

// profile --trace etm: the instructions of a snapshot's ranges counted per
// function (or range, or with --lines per source line), over every trace ID
// or --id's; standard error says how many each ID executed.
int RunProfileEtm(const ProfileOptions& options) {
  if (options.trace.snapshot.empty() || !options.file.empty()) {
    return UsageError(
        "profile --trace etm reads a snapshot directory: --snapshot DIR, and no FILE");
  }
  if (options.calls || options.exceptions || options.window.first != 0 || options.window.count) {
    return UsageError(
        "profile --trace etm counts instructions: --calls, --exceptions, --first "
        "and --count are not for it");
  }
  std::string error;
  std::unique_ptr<Symbolizer> symbols;
  ProgramParts parts = options.lines ? ProgramParts::kFunctionsAndLines : ProgramParts::kFunctions;
  if (options.program.elf && !(symbols = LoadProgramSymbols(options.program, parts, &error))) {
    return Fail("{}", error);
  }
  Snapshot snapshot;
  if (!LoadSnapshot(options.trace.snapshot, &snapshot, &error)) return Fail("{}", error);
  std::optional<uint8_t> only;
  if (options.trace.id) only = static_cast<uint8_t>(*options.trace.id);
  HitCounter profile(symbols.get(), options.range_size);
  AddressTally by_address;  // with --lines
  auto visit = [&](const EtmElement& e) {
    if (e.kind != EtmKind::kRange) return true;
    ChargeRange(e, [&](uint64_t address, uint64_t count) {
      if (options.lines) {
        for (uint64_t i = 0; i < count; ++i) by_address.Add(address);
      } else {
        profile.Add(address, count);
      }
    });
    return true;
  };
  EtmSummary summary;
  if (!DecodeSnapshot(snapshot, only, visit, &summary, &error)) return Fail("{}", error);
  WarnOfEtmSummary(snapshot, summary);
  for (const auto& [id, per] : summary.by_id) {
    if (per.ranges == 0) continue;
    Say("{}: trace ID {:#x}: {} in {}", snapshot.dir, id, Counted(per.instructions, "instruction"),
        Counted(per.ranges, "range"));
  }
  return ShowDecodedCounts(options, snapshot.dir, std::move(symbols), profile, by_address);
}

// The functions the plain profile names: --elf's, else those of the
// capture's modules (--maps, --module, or CAPTURE.maps beside it), else none.
bool LoadCountedSymbols(const ProfileOptions& options, std::optional<std::string>* program,
                        std::unique_ptr<Symbolizer>* symbols, std::string* error) {
  *program = options.program.elf;
  if (options.program.elf) {
    *symbols = LoadProgramSymbols(options.program, ProgramParts::kFunctions, error);
    return *symbols != nullptr;
  }
  ModuleMap map;
  if (!GatherModuleMap(options.file, options.modules, &map, error)) return false;
  if (map.entries().empty()) return true;
  if (!(*symbols = LoadModuleSymbols(map, error))) return false;
  *program = fmt::format("the {} of its module map", Counted(map.entries().size(), "module"));
  return true;
}

int RunProfile(const ProfileOptions& options) {
  if (options.trace.etm()) return RunProfileEtm(options);
  if (options.file.empty()) return UsageError("profile needs a capture FILE");
  if (options.trace.itm()) {
    if (options.window.first != 0 || options.window.count) {
      return Fail("--first and --count choose records, and an ITM trace is read as its bytes");
    }
    std::string error;
    std::unique_ptr<Symbolizer> symbols;
    ProgramParts parts =
        options.lines ? ProgramParts::kFunctionsAndLines : ProgramParts::kFunctions;
    if (options.program.elf && !(symbols = LoadProgramSymbols(options.program, parts, &error))) {
      return Fail("{}", error);
    }
    if (options.exceptions) return RunProfileExceptions(options, symbols.get());
    return RunProfileItm(options, std::move(symbols));
  }
  if (options.lines) return RunProfileLines(options);
  if (options.calls) return RunProfileCalls(options);
  std::string error;
  std::optional<std::string> program;
  std::unique_ptr<Symbolizer> symbols;
  if (!LoadCountedSymbols(options, &program, &symbols, &error)) return Fail("{}", error);
  CaptureReader reader;
  RecordRange range;
  if (!OpenCountedCapture(reader, options.file, options.window, &range, &error)) {
    return Fail("{}", error);
  }
  HitCounter profile(symbols.get(), options.range_size);
  if (!CountHits(reader, range, profile, &error)) return Fail("{}", error);
  HitReport report{options.file,
                   reader.format(),
                   program,
                   symbols.get(),
                   options.range_size,
                   profile,
                   {},
                   0,
                   0,
                   static_cast<size_t>(OutputColumns())};
  Select(profile.Rows(), options.top, &report);
  fmt::print("{}", options.output->hits(report));
  return kExitOk;
}

}  // namespace

CommandRun SetUpProfile(CLI::App& c) {
  auto o = std::make_shared<ProfileOptions>();
  c.description("Count a capture's records per function, or per address range, most first.");
  c.add_option("FILE", o->file, "capture file (none with --trace etm --snapshot DIR)");
  AddRangeOptions(c, o->window.first, o->window.count);
  CLI::Option* elf = AddElfOption(c, o->program, "group the values");
  AddLinesOption(c, o->lines, elf, "count per source line, with the function of each");
  c.add_option("--maps", o->modules.maps,
               "the module map of a process of several modules, in the form of /proc/PID/maps "
               "(default: CAPTURE.maps, when it exists)")
      ->excludes(elf);
  c.add_option("--module", o->modules.modules,
               "PATH@BASE: a module and where its lowest loadable segment lay (repeatable)")
      ->allow_extra_args(false)
      ->excludes(elf);
  c.add_flag("--calls", o->calls,
             std::string("each function's calls, self and inclusive cost, callers and callees, "
                         "rebuilt from --elf's code") +
                 (InstructionsAvailable() ? "" : " (not available in this build)"))
      ->needs(elf)
      ->excludes("--lines");
  c.add_flag("--inline", o->program.inlines,
             "charge inlined code to the inlined function (DWARF's inline scopes), not to its "
             "caller")
      ->needs(elf)
      ->excludes("--calls");
  c.add_option("--top", o->top, "rows shown (default 20; 0 for all)")
      ->transform(WholeNumber("a number of rows", 0, UINT32_MAX));
  c.add_option("--range", o->range_size,
               "bytes of address per row for values no function holds (default 256)")
      ->transform(WholeNumber("a number of bytes", 1, uint64_t{1} << 32));
  AddOutputFlags(c, Shown::kProfile, &o->output);
  AddTraceOptions(c, &o->trace, /*itm_only=*/false, /*with_etm=*/true);
  c.add_flag("--exceptions", o->exceptions,
             "with --trace itm: a row per exception (entries; own time, without the handlers "
             "that preempted it; the longest; inclusive time), in timestamp cycles")
      ->needs("--trace")
      ->excludes("--lines")
      ->excludes("--calls");
  c.footer(
      "A row counts the values from its start up to its end, the end not included; the table "
      "shows start-last, and --json gives start, end and last (end - 1).");
  return [o] { return RunProfile(*o); };
}

}  // namespace qv::cli
