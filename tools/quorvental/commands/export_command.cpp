// export: a capture's records in a format other programs read, one exporter
// per format (the outputs of the output table that have one), chosen by its
// flag.
#include <fmt/format.h>

#include <memory>
#include <vector>

#include "calls/call_trace.h"
#include "capture_file/capture_reader.h"
#include "commands/command.h"
#include "commands/program_options.h"
#include "itm/exception_report.h"
#include "itm/itm_options.h"
#include "itm/itm_trace_events.h"
#include "outputs/output_file.h"
#include "outputs/output_table.h"
#include "symbols/symbolizer.h"
#include "util/formats.h"
#include "util/option_checks.h"
#include "util/report.h"

namespace qv::cli {
namespace {

// Filled while the command line is parsed and read once the run starts.
struct ExportOptions {
  std::string file;
  std::string output;
  // Slot i belongs to Outputs()[i]: the flag callbacks set it and ChosenExporter reads it by the
  // same index, so the two sizes must match.
  std::vector<bool> chosen = std::vector<bool>(Outputs().size(), false);  // by the table
  ExportValues values;     // of the options the exports declare
  ProgramOptions program;  // for the formats that count by source lines
  int64_t first = 0;
  std::optional<int64_t> count;
  TraceOptions trace;  // --trace itm: the packets of an ITM stream
};

// The output whose flag was given; null unless exactly one was.
const OutputKind* ChosenExporter(const ExportOptions& options) {
  const OutputKind* chosen = nullptr;
  for (size_t i = 0; i < options.chosen.size(); ++i) {
    if (!options.chosen[i]) continue;
    // A second flag gives null just as no flag does, so the caller answers both cases with one
    // message that lists the flags.
    if (chosen != nullptr) return nullptr;
    chosen = &Outputs()[i];
  }
  return chosen;
}

// "--vcd or --callgrind": the table's flags, for a message that names them.
std::string FormatFlags() {
  std::vector<const char*> kinds;
  for (const OutputKind& output : Outputs()) {
    if (Shows(output, Shown::kExport)) kinds.push_back(output.flag);
  }
  std::string flags;
  for (size_t i = 0; i < kinds.size(); ++i) {
    // The last separator is " or ", the earlier ones are commas: two flags read "A or B", three
    // read "A, B or C".
    if (i > 0) flags += i + 1 == kinds.size() ? " or " : ", ";
    flags += kinds[i];
  }
  return flags;
}

// export --trace-events --trace itm: exceptions, port writes and PC samples
// of an ITM stream on their tracks.
int RunItmExport(const ExportOptions& options, const OutputKind& kind) {
  if (std::string(kind.name) != "trace-events") {
    return UsageError("export --trace itm writes --trace-events");
  }
  std::string error;
  std::unique_ptr<Symbolizer> symbols;
  VectorNames names;
  // The order of the tests matters: names.Load dereferences symbols, which is known to be set only
  // once the load before it has succeeded.
  if (options.program.elf &&
      (!(symbols = LoadProgramSymbols(options.program, ProgramParts::kFunctions, &error)) ||
       !names.Load(*options.program.elf, *symbols, &error))) {
    return Fail("{}", error);
  }
  // Without --elf the names come from FixedExceptionName. The lambda holds references to symbols
  // and names, so both are declared ahead of the events that use it.
  auto name_of = [&](uint32_t n) { return symbols ? names.Name(n) : FixedExceptionName(n); };
  std::vector<std::string> inputs{options.file};
  if (options.program.elf) inputs.push_back(*options.program.elf);
  OutputFile out;
  if (!out.Open(options.output, inputs, &error)) return Fail("{}", error);
  ItmTraceEvents events(options.file, name_of, TraceEventsRate(options.values).value_or(0));
  bool written = true;
  auto visit = [&](std::span<const ItmPacket> packets) {
    events.Add(packets);
    // Text is taken and written after each batch rather than gathered for the whole stream; a
    // failed write makes the visitor return false.
    written = out.Write(events.Take());
    return written;
  };
  ItmSource source = options.trace.Source(options.file);
  ItmSummary summary;
  // When written is false it was the output that failed, not the stream, so the run goes on to
  // Commit, whose result is the one reported.
  if (!ReadItm(source, visit, &summary, &error) && written) return Fail("{}", error);
  WarnOfItmSummary(source, summary);
  // End comes after the last batch, and what it adds needs one more Take before the commit.
  events.End();
  out.Write(events.Take());
  if (!out.Commit(&error)) return Fail("{}", error);
  fmt::print("{}: {} exported\n", options.output, Counted(events.events(), "event"));
  return kExitOk;
}

// Picks the format, loads as much of the program as that format needs, then streams the selected
// records through its exporter into the output file.
int RunExport(const ExportOptions& options) {
  const OutputKind* kind = ChosenExporter(options);
  if (kind == nullptr) {
    fmt::print(stderr, "quorvental: export: give one format flag: {}\n", FormatFlags());
    return kExitUsage;
  }
  // An ITM stream leaves here, before the capture reader and the table's exporter come in, but it
  // still needs exactly one format flag.
  if (options.trace.itm()) return RunItmExport(options, *kind);
  std::string error;
  ExportProgram program;
  std::unique_ptr<Symbolizer> symbols;
  // The program handed to the exporter points into calls and symbols, so both are declared before
  // the exporter and outlive it.
  CallProgram calls;
  // Code is tested first because a format may need both code and lines: LoadCallProgram then gets
  // needs_lines and supplies the symbols too. Such a format goes on when the code is unavailable.
  // A format that needs neither runs without --elf.
  if (kind->needs_code) {
    if (!options.program.elf) {
      fmt::print(stderr, "quorvental: export: {} needs --elf PROGRAM\n", kind->flag);
      return kExitUsage;
    }
    if (!LoadCallProgram(options.program, kind->needs_lines, &calls, &error)) {
      return Fail("{}", error);
    }
    // A format that needs only the calls cannot do without the code.
    if (!calls.code && !kind->needs_lines) return Fail("{}", calls.no_code);
    program.symbols = calls.symbols.get();
    program.calls = &calls;
  } else if (kind->needs_lines) {
    if (!options.program.elf) {
      fmt::print(stderr, "quorvental: export: {} needs --elf PROGRAM\n", kind->flag);
      return kExitUsage;
    }
    symbols = LoadProgramSymbols(options.program, ProgramParts::kFunctionsAndLines, &error);
    if (!symbols) return Fail("{}", error);
    program.symbols = symbols.get();
  }
  std::vector<std::string> inputs{options.file};
  if (options.program.elf) inputs.push_back(*options.program.elf);
  OutputFile out;
  // The output is opened before the capture, so a path that cannot be opened ends the run before
  // any record is read.
  if (!out.Open(options.output, inputs, &error)) return Fail("{}", error);
  CaptureReader reader;
  RecordRange range;
  if (!reader.OpenRecords(options.file, &error) ||
      !reader.SelectRange(options.first, options.count, &range, &error)) {
    return Fail("{}", error);
  }
  uint32_t size = reader.record_size();
  // Records count as decoded only if their format is a decoded one and the header's record size
  // equals that format's size. With any other size the fields could not be read at their places,
  // so the exporter is told the records are raw.
  ExportSubject subject{
      options.file, reader.format(),
      size,         IsDecodedFormat(reader.format()) && size == RecordSizeOf(reader.format()),
      range.first,  range.count};
  std::unique_ptr<Exporter> exporter = kind->exporter(program, options.values);
  // The exporter can turn the capture down here, before Begin and before anything is written or
  // committed.
  if (std::string refusal = exporter->Refusal(subject); !refusal.empty()) {
    return Fail("{}: {}", options.file, refusal);
  }
  exporter->Begin(subject);
  bool written = true;
  bool read = reader.ForEachRecord(range.first, range.count, &error,
                                   [&](uint64_t index, const uint8_t* record) {
                                     exporter->Record(index, record);
                                     // The size is checked after each record, so a block can
                                     // exceed kRecordBlockBytes by what the last record added;
                                     // whatever stays below the limit waits for the Take after
                                     // End.
                                     if (exporter->pending() >= kRecordBlockBytes) {
                                       written = out.Write(exporter->Take());
                                     }
                                     return written;
                                   });
  // A visitor that stopped on a failed write also makes read false; that case is left to Commit,
  // and only a real read error is reported here.
  if (!read && written) return Fail("{}", error);
  exporter->End();
  // Checked after End, so that a failure found while finishing is seen too, and before Commit, so
  // that a failed export is not committed.
  if (!exporter->failure().empty()) return Fail("{}", exporter->failure());
  out.Write(exporter->Take());
  if (!out.Commit(&error)) return Fail("{}", error);
  fmt::print("{}: {} exported\n", options.output, Counted(range.count, "record"));
  return kExitOk;
}

}  // namespace

CommandRun SetUpExport(CLI::App& c) {
  // Parsing fills these options after this function has returned, so the returned lambda and the
  // flag callbacks each share ownership of them.
  auto o = std::make_shared<ExportOptions>();
  c.description(
      "Write a capture's records for a waveform viewer, one time step per record, or as a "
      "profile.");
  c.add_option("FILE", o->file, "capture file")->required();
  // Several flags are refused when the run starts, naming them all.
  for (size_t i = 0; i < Outputs().size(); ++i) {
    const OutputKind& kind = Outputs()[i];
    if (Shows(kind, Shown::kExport)) {
      // A callback sets the slot because an element of std::vector<bool> is not a real bool that a
      // flag could be bound to.
      c.add_flag_callback(
          kind.flag, [o, i] { o->chosen[i] = true; }, kind.help);
    }
  }
  c.add_option("-o,--output", o->output, "file to write")->required();
  AddRangeOptions(c, o->first, o->count);
  AddExportOptions(c, &o->values);
  // Not marked as required, since only some formats need a program; RunExport checks that once the
  // format is known.
  AddElfOption(c, o->program,
               "and line table a profile counts by (--callgrind), and whose code shows the calls "
               "(--callgrind, --folded, --trace-events)");
  AddTraceOptions(c, &o->trace);
  c.footer(
      "VCD signals: value (32 bits), kind (8) and extra (32) of decoded records; record (all its "
      "bytes, the first lowest) of raw ones. The time of a record is its index. Calls are "
      "rebuilt from the program's code, on a trace of every instruction or of branch targets; "
      "on any other trace the callgrind profile has self cost alone.");
  return [o] { return RunExport(*o); };
}

}  // namespace qv::cli
