// profile: where a trace's records fall, counted per function of a program (or
// per address range where no function lies), most first; with --lines, per
// source line. The capture is read a block at a time and counted by a
// HitCounter, or per line by the line hits.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <unordered_map>

#include "calls/call_report.h"
#include "calls/call_trace.h"
#include "capture_file/capture_reader.h"
#include "commands/command.h"
#include "hits/hit_counter.h"
#include "hits/line_hits.h"
#include "platform/system.h"
#include "symbols/symbolizer.h"
#include "util/formats.h"
#include "util/json_text.h"
#include "util/option_checks.h"
#include "util/report.h"

namespace qv::cli {
namespace {

struct ProfileOptions {
  std::string file;
  ProgramOptions program;
  uint32_t top = 20;          // 0 for every row
  uint64_t range_size = 256;  // bytes of address per row without a program
  bool json = false;
  bool lines = false;  // per source line rather than per function
  bool calls = false;  // the calls rebuilt from the program's code
};

std::string FunctionName(const HitRow& row, const Symbolizer* symbols) {
  return row.function ? symbols->function(*row.function).name : "(no function)";
}

// `text` cut to `width` characters, marked with "..." where it was cut.
std::string Fit(const std::string& text, size_t width) {
  if (text.size() <= width) return text;
  if (width <= 3) return text.substr(0, width);
  return text.substr(0, width - 3) + "...";
}

// `text` cut to its last `width` characters, marked with "..." where it was cut:
// a source line's file and number keep their end, which tells them apart.
std::string FitEnd(const std::string& text, size_t width) {
  if (text.size() <= width) return text;
  if (width <= 3) return text.substr(text.size() - width);
  return "..." + text.substr(text.size() - (width - 3));
}

struct Shown {
  std::vector<HitRow> rows;  // the rows shown
  size_t hidden_rows = 0;    // and what --top left out
  uint64_t hidden_records = 0;
};

Shown Select(std::vector<HitRow> rows, uint32_t top) {
  Shown shown;
  if (top != 0 && rows.size() > top) {
    shown.hidden_rows = rows.size() - top;
    for (size_t i = top; i < rows.size(); ++i) shown.hidden_records += rows[i].hits;
    rows.resize(top);
  }
  shown.rows = std::move(rows);
  return shown;
}

// Two lines: the capture, then what the rows count in.
std::vector<std::string> Describe(const ProfileOptions& o, const CaptureReader& reader,
                                  const HitCounter& profile) {
  std::string capture = fmt::format("{}: {}, format {}", o.file, Counted(profile.total(), "record"),
                                    FormatName(reader.format()));
  std::string ranges =
      fmt::format("{} of {} bytes", Counted(profile.ranges(), "range"), o.range_size);
  if (!o.program.elf) return {capture, ranges};
  std::string what =
      fmt::format("{} of {}", Counted(profile.functions(), "function"), *o.program.elf);
  if (profile.ranges() > 0) what += ", " + ranges + " outside them";
  return {capture, what};
}

void PrintTable(const ProfileOptions& o, const CaptureReader& reader, const HitCounter& profile,
                const Symbolizer* symbols) {
  Shown shown = Select(profile.Rows(), o.top);
  uint64_t highest = 0;
  for (const HitRow& row : shown.rows) highest = std::max(highest, row.end - 1);
  size_t digits = std::max<size_t>(8, fmt::format("{:X}", highest).size());
  size_t range_width = 2 * (digits + 2) + 1;
  size_t columns = static_cast<size_t>(OutputColumns());
  std::string text;
  for (const std::string& line : Describe(o, reader, profile)) text += Fit(line, columns) + '\n';
  auto out = std::back_inserter(text);
  fmt::format_to(out, "{:>10}  {:>7}  {}\n", "records", "share",
                 o.program.elf ? fmt::format("{:<{}}  function", "range", range_width) : "range");
  // The function's name takes what is left of the line.
  size_t used = 10 + 2 + 7 + 2 + range_width + 2;
  size_t name_width = columns > used + 8 ? columns - used : 8;
  for (const HitRow& row : shown.rows) {
    fmt::format_to(out, "{:>10}  {:>6.2f}%  0x{:0{}X}-0x{:0{}X}", row.hits,
                   100 * Share(row.hits, profile.total()), row.start, digits, row.end - 1, digits);
    if (o.program.elf) fmt::format_to(out, "  {}", Fit(FunctionName(row, symbols), name_width));
    text += '\n';
  }
  if (shown.hidden_rows > 0) {
    fmt::format_to(out, "{:>10}  {:>6.2f}%  in {} more {} (--top 0 shows them all)\n",
                   shown.hidden_records, 100 * Share(shown.hidden_records, profile.total()),
                   shown.hidden_rows, shown.hidden_rows == 1 ? "row" : "rows");
  }
  fmt::print("{}", text);
}

void PrintJson(const ProfileOptions& o, const CaptureReader& reader, const HitCounter& profile,
               const Symbolizer* symbols) {
  Shown shown = Select(profile.Rows(), o.top);
  nlohmann::json rows = nlohmann::json::array();
  for (const HitRow& row : shown.rows) {
    rows.push_back({{"function", row.function ? nlohmann::json(FunctionName(row, symbols))
                                              : nlohmann::json(nullptr)},
                    {"start", row.start},
                    {"end", row.end},
                    {"last", row.end - 1},
                    {"records", row.hits},
                    {"share", Share(row.hits, profile.total())}});
  }
  nlohmann::json out = {
      {"file", o.file},
      {"format", reader.format()},
      {"formatName", FormatName(reader.format())},
      {"program", o.program.elf ? nlohmann::json(*o.program.elf) : nlohmann::json(nullptr)},
      {"rangeSize", o.range_size},
      {"records", profile.total()},
      {"functions", profile.functions()},
      {"ranges", profile.ranges()},
      {"rows", rows},
      {"omitted",
       {{"rows", shown.hidden_rows},
        {"records", shown.hidden_records},
        {"share", Share(shown.hidden_records, profile.total())}}}};
  fmt::print("{}\n", JsonText(out, 2));
}

// profile --lines: the lines that ran, most records first, each with the
// function its code lies in.
int RunProfileLines(const ProfileOptions& options) {
  LineHits hits;
  std::string error;
  if (!CountLineHits(options.program, {options.file}, &hits, &error)) return Fail("{}", error);
  const SourceProfile& profile = hits.profile;
  std::vector<LineCount> rows;
  for (const LineCount& c : profile.lines) {
    if (c.records > 0) rows.push_back(c);
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const LineCount& x, const LineCount& y) { return x.records > y.records; });
  size_t shown = options.top == 0 ? rows.size() : std::min<size_t>(rows.size(), options.top);
  const LineTable& lines = *hits.program->lines();
  auto function_name = [&](const LineCount& c) {
    return c.function ? hits.program->function(*c.function).name : "(no function)";
  };
  if (options.json) {
    nlohmann::json out_rows = nlohmann::json::array();
    for (size_t i = 0; i < shown; ++i) {
      const SourceLine& line = lines.lines()[rows[i].line];
      out_rows.push_back({{"file", lines.files()[line.file]},
                          {"line", line.number},
                          {"function", rows[i].function ? nlohmann::json(function_name(rows[i]))
                                                        : nlohmann::json(nullptr)},
                          {"records", rows[i].records},
                          {"share", Share(rows[i].records, profile.total)}});
    }
    nlohmann::json out = {
        {"file", options.file}, {"program", *options.program.elf},     {"records", profile.total},
        {"lines", rows.size()}, {"withoutLine", profile.without_line}, {"rows", out_rows}};
    fmt::print("{}\n", JsonText(out, 2));
    return kExitOk;
  }
  // The columns are as wide as their widest rows; on a terminal too narrow
  // for both, the line and the function share what is left of it.
  std::vector<std::string> described(shown);
  size_t line_width = 4, name_max = 8;
  for (size_t i = 0; i < shown; ++i) {
    described[i] = lines.Describe(rows[i].line);
    line_width = std::max(line_width, described[i].size());
    name_max = std::max(name_max, function_name(rows[i]).size());
  }
  size_t columns = static_cast<size_t>(OutputColumns());
  size_t used = 10 + 2 + 7 + 2 + 2;
  size_t left = columns > used + 16 ? columns - used : 16;
  if (line_width + name_max > left)
    line_width = std::min(line_width, std::max<size_t>(left / 2, 8));
  size_t name_width = left > line_width + 8 ? left - line_width : 8;
  std::string text =
      Fit(fmt::format("{}: {} records; {} lines of {} ran, {} records at no line", options.file,
                      profile.total, rows.size(), *options.program.elf, profile.without_line),
          columns) +
      '\n';
  auto out = std::back_inserter(text);
  fmt::format_to(out, "{:>10}  {:>7}  {:<{}}  function\n", "records", "share", "line", line_width);
  for (size_t i = 0; i < shown; ++i) {
    fmt::format_to(out, "{:>10}  {:>6.2f}%  {:<{}}  {}\n", rows[i].records,
                   100 * Share(rows[i].records, profile.total), FitEnd(described[i], line_width),
                   line_width, Fit(function_name(rows[i]), name_width));
  }
  if (shown < rows.size()) {
    text += Fit(fmt::format("{:>10}  in {} more lines (--top 0 shows them all)", "...",
                            rows.size() - shown),
                columns) +
            '\n';
  }
  fmt::print("{}", text);
  return kExitOk;
}

// profile --calls: each function's calls, self and inclusive cost, callers
// and callees, from the call stack the program's code rebuilds.
int RunProfileCalls(const ProfileOptions& options) {
  WalkedCapture walked;
  std::string error;
  if (!WalkCapture(options.program, options.file, &walked, &error)) return Fail("{}", error);
  CallReportSubject subject{options.file, walked.kind, walked.total, options.top};
  const ProgramCode& code = *walked.program.code;
  if (options.json) {
    fmt::print("{}", CallReportJson(subject, code, *walked.profile));
  } else {
    fmt::print(
        "{}", CallReportText(subject, code, *walked.profile, static_cast<size_t>(OutputColumns())));
  }
  return kExitOk;
}

int RunProfile(const ProfileOptions& options) {
  if (options.lines) return RunProfileLines(options);
  if (options.calls) return RunProfileCalls(options);
  std::string error;
  std::unique_ptr<Symbolizer> symbols;
  if (options.program.elf &&
      !(symbols = LoadProgramSymbols(options.program, ProgramParts::kFunctions, &error))) {
    return Fail("{}", error);
  }
  CaptureReader reader;
  if (!OpenCountedCapture(reader, options.file, &error)) return Fail("{}", error);
  HitCounter profile(symbols.get(), options.range_size);
  if (!CountHits(reader, profile, &error)) return Fail("{}", error);
  if (options.json) {
    PrintJson(options, reader, profile, symbols.get());
  } else {
    PrintTable(options, reader, profile, symbols.get());
  }
  return kExitOk;
}

}  // namespace

CommandRun SetUpProfile(CLI::App& c) {
  auto o = std::make_shared<ProfileOptions>();
  c.description("Count a capture's records per function, or per address range, most first.");
  c.add_option("FILE", o->file, "capture file")->required();
  CLI::Option* elf = AddElfOption(c, o->program, "group the values");
  AddLinesOption(c, o->lines, elf, "count per source line, with the function of each");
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
  c.add_flag("--json", o->json, "print JSON");
  c.footer(
      "A row counts the values from its start up to its end, the end not included; the table "
      "shows start-last, and --json gives start, end and last (end - 1).");
  return [o] { return RunProfile(*o); };
}

}  // namespace qv::cli
