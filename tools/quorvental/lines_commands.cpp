// coverage, annotate, export --callgrind and profile --lines: a trace's
// records counted per distinct address, then each address resolved once to
// its function and source line.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "callgrind_writer.h"
#include "lcov_writer.h"
#include "lines_cli.h"
#include "record_blocks.h"
#include "records.h"

namespace qv::cli {
namespace {

// A fraction, so the text output multiplies it by 100 while the JSON gives it as it is. A total of
// 0 gives 0.0 instead of the NaN of 0/0.
double Share(uint64_t part, uint64_t total) {
  return total == 0 ? 0.0 : static_cast<double>(part) / static_cast<double>(total);
}

bool WriteFile(const std::string& path, const std::string& text, std::string* error) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  // Closing flushes what the stream still buffers, so it has to come before the test of its state:
  // a full disk may show up only here. A failed open is caught by the same test, since the stream
  // then stays in its failed state.
  out.close();
  if (!out) *error = fmt::format("{}: cannot write the file", path);
  return static_cast<bool>(out);
}

// The program and the records of the captures, counted per line.
struct Analysis {
  ProgramCode program;
  AddressTally tally;
  SourceProfile profile;
};

// Fills `analysis` in the order its parts depend on: the profile needs both the loaded program and
// the finished tally. The program comes first, so a bad one is reported before a capture is
// opened. Line and function indexes in the profile refer to the tables in `program`, so the three
// members belong together.
bool Analyse(const ProgramOptions& program, const std::vector<std::string>& files,
             Analysis* analysis, std::string* error) {
  if (!analysis->program.Load(program, error) || !TallyCaptures(files, &analysis->tally, error)) {
    return false;
  }
  analysis->profile = analysis->program.Profile(analysis->tally);
  return true;
}

std::string FunctionName(const ProgramCode& code, const std::optional<uint32_t>& function) {
  return function ? code.symbols().function(*function).name : "(no function)";
}

// The source file's lines, or nothing when it cannot be read.
std::vector<std::string> ReadSource(const std::string& path,
                                    const std::optional<std::string>& source_dir) {
  namespace fs = std::filesystem;
  // In order: the path as the line table has it, the same path below source_dir, then the bare
  // file name in source_dir. For src/a.c and /w these are src/a.c, /w/src/a.c and /w/a.c. An
  // absolute path skips the second try, because joining it to source_dir would give the absolute
  // path again.
  std::vector<fs::path> tries = {path};
  if (source_dir) {
    if (fs::path(path).is_relative()) tries.push_back(fs::path(*source_dir) / path);
    tries.push_back(fs::path(*source_dir) / fs::path(path).filename());
  }
  for (const fs::path& candidate : tries) {
    std::ifstream in(candidate);
    if (!in) continue;
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // The first candidate that opens ends the search, even when it is empty; the caller then takes
    // it for an unreadable source.
    return lines;
  }
  return {};
}

// `end` is exclusive in a LineRange, but the last address is what gets printed: start 0x100 and
// end 0x104 give 0x100-0x103.
std::string Ranges(const std::vector<LineRange>& ranges) {
  std::vector<std::string> parts;
  for (const LineRange& r : ranges)
    parts.push_back(fmt::format("0x{:X}-0x{:X}", r.start, r.end - 1));
  return fmt::format("{}", fmt::join(parts, ", "));
}

}  // namespace

// The symbols take the load base itself, the line table the bias worked out from it. Both have to
// describe the same placement, or an address would resolve to a function and a line that don't
// belong together. Without a load base the bias stays 0.
bool ProgramCode::Load(const ProgramOptions& options, std::string* error) {
  if (!symbols_.Load(options.elf, error, options.load_base)) return false;
  uint64_t bias = 0;
  if (options.load_base && !ProgramLoadBias(options.elf, *options.load_base, &bias, error)) {
    return false;
  }
  return lines_.Load(options.elf, bias, error);
}

// The returned function holds `this`, so it must not be used after this object is gone or has been
// moved elsewhere.
FunctionOf ProgramCode::function_of() const {
  return [this](uint64_t address) { return symbols_.Find(address); };
}

// Keeps the order of the symbol table, so that a position in the result is also the SymbolTable
// index the profile uses; leaving out or sorting entries here would attach records to the wrong
// names.
std::vector<ProgramFunction> ProgramCode::functions(bool lcov_names) const {
  std::vector<ProgramFunction> functions;
  for (const FunctionSymbol& f : symbols_.functions()) {
    functions.push_back({lcov_names ? LcovName(f.name) : f.name, f.start});
  }
  return functions;
}

SourceProfile ProgramCode::Profile(const AddressTally& tally) const {
  return BuildSourceProfile(lines_, symbols_.functions().size(), function_of(), tally.Counts());
}

// Adds to what `tally` already holds, so several captures sum up and a file named twice counts
// twice. On a failure the records read until then stay in the tally.
bool TallyCaptures(const std::vector<std::string>& files, AddressTally* tally, std::string* error) {
  for (const std::string& file : files) {
    RecordReader reader(file);
    if (!reader.Open(error)) return false;
    uint32_t size = reader.record_size();
    // Such a format only draws a warning and the counting goes on, with the leading bytes standing
    // in for an address. A record of 2 bytes is counted by 2, one of 16 by 4.
    if (!IsDecodedFormat(reader.file().header.format)) {
      Warn("{}: records of format {} carry no value field; counting their first {} bytes as one",
           file, FormatName(reader.file().header.format), size < 4 ? size : 4);
    }
    bool read =
        ForEachRecord(reader, 0, reader.available(), error, [&](uint64_t, const uint8_t* r) {
          tally->Add(LeadingValue(r, size));
          return true;
        });
    if (!read) return false;
  }
  return true;
}

int RunCoverage(const CoverageOptions& options) {
  Analysis a;
  std::string error;
  if (!Analyse(options.program, options.files, &a, &error)) return Fail("{}", error);
  std::vector<LcovFile> files = LcovFiles(a.profile, a.program.lines(), a.program.functions(true));
  if (!WriteFile(options.output, WriteLcov(files), &error)) return Fail("{}", error);
  // The summary is counted from the same list that was written, so its figures agree with the
  // tracefile. A line or function counts as run from one record on.
  size_t lines = 0, lines_run = 0, functions = 0, functions_run = 0;
  for (const LcovFile& file : files) {
    lines += file.lines.size();
    lines_run += std::count_if(file.lines.begin(), file.lines.end(),
                               [](const LcovLine& l) { return l.records > 0; });
    functions += file.functions.size();
    functions_run += std::count_if(file.functions.begin(), file.functions.end(),
                                   [](const LcovFunction& f) { return f.records > 0; });
  }
  fmt::print("{}: {} of {} lines and {} of {} functions ran ({} records, {} at no line)\n",
             options.output, lines_run, lines, functions_run, functions, a.profile.total,
             a.profile.without_line);
  return kExitOk;
}

int RunCallgrindExport(const CallgrindOptions& options) {
  Analysis a;
  std::string error;
  if (!Analyse(options.program, {options.file}, &a, &error)) return Fail("{}", error);
  std::string text = WriteCallgrind(
      options.file, CallgrindFunctions(a.profile, a.program.lines(), a.program.functions(false)));
  if (!WriteFile(options.output, text, &error)) return Fail("{}", error);
  fmt::print("{}: {} records exported\n", options.output, a.profile.total);
  return kExitOk;
}

int RunProfileLines(const ProfileOptions& options) {
  Analysis a;
  std::string error;
  // Needs options.elf to be set: it is dereferenced here and again for the output.
  if (!Analyse({*options.elf, options.load_base}, {options.file}, &a, &error)) {
    return Fail("{}", error);
  }
  std::vector<LineCount> rows;
  for (const LineCount& c : a.profile.lines) {
    if (c.records > 0) rows.push_back(c);
  }
  // Most records first. The stable sort leaves lines with equal counts in the profile's order, so
  // the same trace gives the same listing: counts 5, 9, 5 become 9, then the first 5, then the
  // last.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const LineCount& x, const LineCount& y) { return x.records > y.records; });
  // A `top` of 0 shows everything, and a larger one than there are rows is cut down: of 12 rows,
  // 10 shows 10 and 20 shows 12.
  size_t shown = options.top == 0 ? rows.size() : std::min<size_t>(rows.size(), options.top);
  uint64_t total = a.profile.total;
  const LineTable& lines = a.program.lines();
  if (options.json) {
    nlohmann::json out_rows = nlohmann::json::array();
    for (size_t i = 0; i < shown; ++i) {
      const SourceLine& line = lines.lines()[rows[i].line];
      out_rows.push_back(
          {{"file", lines.files()[line.file]},
           {"line", line.number},
           {"function", rows[i].function ? nlohmann::json(FunctionName(a.program, rows[i].function))
                                         : nlohmann::json(nullptr)},
           {"records", rows[i].records},
           {"share", Share(rows[i].records, total)}});
    }
    // `lines` is the number of rows before the cut by `top`, so a reader can tell from it that
    // `rows` was shortened.
    nlohmann::json out = {{"file", options.file},
                          {"program", *options.elf},
                          {"records", total},
                          {"lines", rows.size()},
                          {"withoutLine", a.profile.without_line},
                          {"rows", out_rows}};
    fmt::print("{}\n", out.dump(2));
  } else {
    std::string text =
        fmt::format("{}: {} records; {} lines of {} ran, {} records at no line\n", options.file,
                    total, rows.size(), *options.elf, a.profile.without_line);
    auto out = std::back_inserter(text);
    fmt::format_to(out, "{:>10}  {:>7}  {}  function\n", "records", "share", "line");
    for (size_t i = 0; i < shown; ++i) {
      fmt::format_to(out, "{:>10}  {:>6.2f}%  {}  {}\n", rows[i].records,
                     100 * Share(rows[i].records, total), lines.Describe(rows[i].line),
                     FunctionName(a.program, rows[i].function));
    }
    // With 12 rows and a `top` of 10 this line reports 2 more.
    if (shown < rows.size()) {
      fmt::format_to(out, "{:>10}  in {} more lines (--top 0 shows them all)\n", "...",
                     rows.size() - shown);
    }
    fmt::print("{}", text);
  }
  // Standard output is buffered, so a write error may surface only at this flush; without it the
  // command could report success for output that got lost.
  if (std::fflush(stdout) != 0) return Fail("cannot write to standard output");
  return kExitOk;
}

int RunAnnotate(const AnnotateOptions& options) {
  Analysis a;
  std::string error;
  if (!Analyse(options.program, {options.file}, &a, &error)) return Fail("{}", error);
  const SymbolTable& symbols = a.program.symbols();
  std::optional<uint32_t> function;
  // The search stops at the first match, so of several functions with the same name the one with
  // the lowest index is shown.
  for (uint32_t f = 0; f < symbols.functions().size() && !function; ++f) {
    if (symbols.function(f).name == options.function) function = f;
  }
  if (!function) {
    return Fail("{}: no function of that name in {} (profile --elf lists them)", options.function,
                options.program.elf);
  }
  const FunctionSymbol& symbol = symbols.function(*function);
  const LineTable& lines = a.program.lines();
  // Unlike RunProfileLines this keeps lines with 0 records, so that code which did not run shows
  // up in the listing as well.
  std::vector<LineCount> rows;
  for (const LineCount& c : a.profile.lines) {
    if (c.function == function) rows.push_back(c);
  }
  // The shares below are of this function's records, not of the trace: a line with 50 records in a
  // function with 200 shows 25.00%, whatever the total.
  uint64_t records = a.profile.function_records[*function];
  std::string text = fmt::format("{} (0x{:X}-0x{:X}): {} of {} records\n", symbol.name,
                                 symbol.start, symbol.end() - 1, records, a.profile.total);
  auto out = std::back_inserter(text);
  // The file at the function's start address is the one shown as source. Lines from other files,
  // such as code inlined from a header, go to the address list further down.
  std::optional<uint32_t> first = lines.Find(symbol.start);
  uint32_t file = first ? lines.lines()[*first].file : 0;
  std::vector<std::string> source = rows.empty()
                                        ? std::vector<std::string>{}
                                        : ReadSource(lines.files()[file], options.source_dir);
  uint64_t at_lines = 0;
  if (!source.empty()) {
    // The source from the function's first line with code to its last, each
    // line with code with its records.
    std::vector<const LineCount*> in_file;
    for (const LineCount& c : rows) {
      if (lines.lines()[c.line].file == file) in_file.push_back(&c);
    }
    uint32_t from = lines.lines()[in_file.front()->line].number;
    uint32_t to = lines.lines()[in_file.back()->line].number;
    fmt::format_to(out, "{}\n{:>10}  {:>7}  {:>5}  source\n", lines.files()[file], "records",
                   "share", "line");
    size_t next = 0;
    for (uint32_t number = from; number <= to; ++number) {
      const LineCount* c =
          next < in_file.size() && lines.lines()[in_file[next]->line].number == number
              ? in_file[next++]
              : nullptr;
      std::string code = number <= source.size() ? source[number - 1] : "";
      if (c != nullptr) {
        fmt::format_to(out, "{:>10}  {:>6.2f}%  {:>5}  {}\n", c->records,
                       100 * Share(c->records, records), number, code);
        at_lines += c->records;
      } else {
        fmt::format_to(out, "{:>10}  {:>7}  {:>5}  {}\n", "", "", number, code);
      }
    }
    // What was printed as source must leave `rows`, or the address list would show it again and
    // at_lines would count it twice. in_file points into `rows`, so this has to follow its last
    // use.
    std::erase_if(rows, [&](const LineCount& c) { return lines.lines()[c.line].file == file; });
  } else if (!rows.empty()) {
    fmt::format_to(out, "(the source {} is not readable{}; the lines' addresses instead)\n",
                   lines.files()[file], options.source_dir ? " there or in --source-dir" : "");
  }
  // Lines without their source at hand (or of other files): their addresses.
  if (!rows.empty())
    fmt::format_to(out, "{:>10}  {:>7}  {}  addresses\n", "records", "share", "line");
  for (const LineCount& c : rows) {
    fmt::format_to(out, "{:>10}  {:>6.2f}%  {}  {}\n", c.records, 100 * Share(c.records, records),
                   lines.Describe(c.line), Ranges(RangesOf(lines, c, a.program.function_of())));
    at_lines += c.records;
  }
  // What the function's lines don't account for: 200 records with 180 at lines leave 20, or
  // 10.00%. The test also keeps the unsigned subtraction from wrapping.
  if (records > at_lines) {
    fmt::format_to(out, "{:>10}  {:>6.2f}%  at no line\n", records - at_lines,
                   100 * Share(records - at_lines, records));
  }
  fmt::print("{}", text);
  if (std::fflush(stdout) != 0) return Fail("cannot write to standard output");
  return kExitOk;
}

}  // namespace qv::cli
