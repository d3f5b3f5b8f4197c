// The command's outputs, one line each in the output table (output_table.cpp)
// and each written by a file of its own under outputs/. A line says what its
// output writes for each kind of result a subcommand shows; a subcommand adds
// the flags of the outputs that write its result, and hands what it counted
// to the one its flags chose, so that counting and writing stay apart.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_OUTPUTS_OUTPUT_TABLE_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_OUTPUTS_OUTPUT_TABLE_H_

#include <CLI/CLI.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "calls/call_report.h"
#include "capture_file/capture_reader.h"
#include "hits/hit_counter.h"
#include "hits/line_hits.h"
#include "live/top_view.h"
#include "outputs/exporter.h"
#include "outputs/lcov_writer.h"
#include "symbols/symbolizer.h"

namespace qv::cli {

// dump: what is shown of each record.
struct RecordColumns {
  bool decoded;          // value, kind and extra; else the record's bytes
  uint32_t record_size;  // bytes of a record
  bool symbol;           // a function+0xOFFSET column
  bool line;             // a file:line column
};

// One decoded record with the names found for its value: a column the
// records have but no name was found for holds nullopt.
struct DecodedRecord {
  uint64_t index;
  TraceRecordFields fields;
  std::optional<std::string> symbol;
  std::optional<std::string> line;
};

// The records of a dump, in order, as text appended to `out`.
class RecordWriter {
 public:
  explicit RecordWriter(const RecordColumns& columns) : columns_(columns) {}
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;
  virtual ~RecordWriter() = default;

  virtual void Begin(std::string* out) = 0;
  virtual void Decoded(const DecodedRecord& record, std::string* out) = 0;
  virtual void Raw(uint64_t index, const uint8_t* record, std::string* out) = 0;
  virtual void End(std::string* out) = 0;

 protected:
  RecordColumns columns_;
};

// info: a capture file as the library's reader judged it, with the
// command's notes on it.
struct HeaderReport {
  const CaptureFile& file;
  std::vector<std::string> notes;
};

// profile: the rows a HitCounter counted, most records first, less those
// --top leaves out, which are summed up.
struct HitReport {
  std::string file;
  int32_t format;
  std::optional<std::string> program;  // --elf
  const Symbolizer* symbols;           // whose functions the rows name; null without --elf
  uint64_t range_size;
  const HitCounter& counter;
  std::vector<HitRow> rows;
  size_t hidden_rows;
  uint64_t hidden_records;
  size_t columns;  // of the terminal

  std::string FunctionOf(const HitRow& row) const {
    return row.function ? symbols->function(*row.function).name : "(no function)";
  }
};

// profile --lines: the lines that ran, most records first, the first
// `shown` of them shown.
struct LineHitReport {
  std::string file;
  std::string program;
  const LineHits& hits;
  std::vector<LineCount> rows;
  size_t shown;
  size_t columns;

  std::string FunctionOf(const LineCount& row) const {
    return row.function ? hits.program->function(*row.function).name : "(no function)";
  }
};

// profile --calls: the calls rebuilt from a program's code.
struct CallsReport {
  const CallReportSubject& subject;
  const ProgramCode& code;
  const CallProfile& profile;
  const CallRanking& ranking;
  size_t columns;
};

// annotate: one function's lines with the records of each: those in the
// function's own file beside their source, the rest by their addresses.
struct AnnotatedLine {
  uint64_t records;
  uint32_t number;     // in the function's own file
  std::string source;  // its text; "" past the end of the file
  bool after_gap;      // lines without code lie between it and the line before
};
struct AddressedLine {
  uint64_t records;
  std::string line;  // "file:number"
  std::vector<LineRange> ranges;
};
struct AnnotateReport {
  std::string function;
  uint64_t start, last;  // its first and last address
  uint64_t records;      // of the function; the shares are of these
  uint64_t total;        // of the capture
  std::string file;      // the function's own source file
  bool has_lines;        // any of its records fell on a line
  bool source_read;      // the file could be read
  bool looked_in_source_dir;
  std::vector<AnnotatedLine> source;  // empty when not read
  std::vector<AddressedLine> rest;    // lines of other files, or all when not read
  uint64_t at_no_line;                // records of the function on no line
};

// plot: a point drawn, of the records thinned evenly.
struct PlotPoint {
  uint64_t index;
  uint64_t value;
};

// A function that holds drawn points: a band across the plot over its range.
struct FunctionBand {
  uint64_t start, end;
  std::string name;
  size_t points;
};

// plot: record values against their index.
struct ValuesReport {
  const std::vector<PlotPoint>& points;
  uint64_t total;  // records in the capture
  std::string title;
  const std::vector<FunctionBand>& bands;  // none without --elf
};

// plot --flame: the stacks of the calls rebuilt from a program's code.
struct FlameReport {
  const ProgramCode& code;
  const CallProfile& profile;
  std::string title;
  bool collapse_recursion = false;  // a run of one function's frames drawn as one
};

// plot --flame --trace itm: PC samples have no stacks, so the graph is flat: a
// bar per function or address range, as wide as its samples.
struct FlameBar {
  std::string name;
  uint64_t samples;
};
struct FlatFlameReport {
  const std::vector<FlameBar>& bars;
  std::string title;
};

// An option an export takes, declared in its line of the table; the export
// command adds each one once, and the exporter reads its value back from
// ExportValues by its flag.
struct ExportOption {
  enum class Type {
    kFlag,   // given or not
    kReal,   // a number, none unless given
    kCount,  // a whole number, 0 unless given
  };
  const char* flag;  // "--bits"
  const char* help;
  Type type;
  CLI::Validator (*check)() = nullptr;  // of the value (kReal, kCount)
};

// What a subcommand shows, each kind one or more slots of a line.
enum class Shown {
  kRecords,   // dump
  kHeader,    // info
  kProfile,   // profile: hits, line_hits and calls
  kPlot,      // plot: values and flame
  kCoverage,  // coverage: lcov
  kExport,    // export: exporter
  kInterval,  // top: interval
  kAnnotate,  // annotate: annotate
};

struct OutputKind {
  const char* name;  // "json"
  // The flag that asks for it ("--json"); null for the output a subcommand
  // shows when no flag asks for another (text).
  const char* flag;
  const char* help;  // of the flag
  // What it writes for each kind it shows; null where it shows none of it.
  std::unique_ptr<RecordWriter> (*records)(const RecordColumns& columns) = nullptr;
  std::string (*header)(const HeaderReport& report) = nullptr;
  std::string (*hits)(const HitReport& report) = nullptr;
  std::string (*line_hits)(const LineHitReport& report) = nullptr;
  std::string (*calls)(const CallsReport& report) = nullptr;
  std::string (*values)(const ValuesReport& report) = nullptr;
  std::string (*flame)(const FlameReport& report) = nullptr;
  std::string (*flat_flame)(const FlatFlameReport& report) = nullptr;
  std::string (*lcov)(const std::vector<LcovFile>& files) = nullptr;
  std::unique_ptr<Exporter> (*exporter)(const ExportProgram& program,
                                        const ExportValues& values) = nullptr;
  std::span<const ExportOption> (*export_options)() = nullptr;  // none when null
  std::string (*interval)(const IntervalReport& report) = nullptr;
  std::string (*annotate)(const AnnotateReport& report) = nullptr;
  bool needs_lines = false;  // export counts by the program's source lines: needs --elf
  bool needs_code = false;   // export follows calls through the program's code: needs --elf
};

// Every output, in the order that help lists their flags.
std::span<const OutputKind> Outputs();

// Whether `output` writes what `shown` is.
bool Shows(const OutputKind& output, Shown shown);

// Adds to `app` the flag of each output that shows `shown`, each excluding
// the others; `*chosen` is the one given, else the one without a flag.
void AddOutputFlags(CLI::App& app, Shown shown, const OutputKind** chosen);

// Adds to `app` the options the exports declare, each once, in the order of
// the table; their values land in `*values`, which must outlive `app`.
void AddExportOptions(CLI::App& app, ExportValues* values);

std::unique_ptr<RecordWriter> MakeTextRecords(const RecordColumns& columns);
std::unique_ptr<RecordWriter> MakeCsvRecords(const RecordColumns& columns);
std::unique_ptr<RecordWriter> MakeJsonRecords(const RecordColumns& columns);
std::string TextHeader(const HeaderReport& report);
std::string JsonHeader(const HeaderReport& report);
std::string TextHits(const HitReport& report);
std::string JsonHits(const HitReport& report);
std::string TextLineHits(const LineHitReport& report);
std::string JsonLineHits(const LineHitReport& report);
std::string TextCalls(const CallsReport& report);
std::string JsonCalls(const CallsReport& report);
std::string TextInterval(const IntervalReport& report);
std::string JsonInterval(const IntervalReport& report);
std::string TextAnnotate(const AnnotateReport& report);
std::string ValuesSvg(const ValuesReport& report);
std::string FlameSvg(const FlameReport& report);
std::string FlatFlameSvg(const FlatFlameReport& report);
std::span<const ExportOption> VcdOptions();
std::span<const ExportOption> FoldedOptions();
std::span<const ExportOption> TraceEventsOptions();

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_OUTPUTS_OUTPUT_TABLE_H_
