// annotate: one function's source lines with the records of each and their
// share of the function's, like a profiler's annotated listing; where the
// source file cannot be read, each line's address ranges instead.
#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <map>

#include "calls/asm_listing.h"
#include "calls/instruction.h"
#include "commands/command.h"
#include "commands/program_options.h"
#include "hits/hit_counter.h"
#include "hits/line_hits.h"
#include "outputs/output_table.h"
#include "util/option_checks.h"
#include "util/report.h"

namespace qv::cli {
namespace {

struct AnnotateOptions {
  std::string file;
  RecordWindow window;
  ProgramOptions program;
  std::string function;
  std::optional<std::string> source_dir;  // where to look for sources that do not resolve
  bool assembly = false;                  // --asm: instruction by instruction
  const OutputKind* output = nullptr;     // text
};

// Of a source line, what a listing shows; the rest of a longer one is left out.
constexpr size_t kShownLineChars = 512;

// The next line of `in`, at most kShownLineChars of it; false at the end.
bool NextLine(std::istream& in, std::string* line) {
  char shown[kShownLineChars + 1];
  in.get(shown, sizeof shown, '\n');
  if (in.bad() || (in.eof() && in.gcount() == 0)) return false;
  line->assign(shown, static_cast<size_t>(in.gcount()));
  in.clear(in.rdstate() & ~std::ios::failbit);  // an empty line is a line
  in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  return true;
}

// The text of the lines `numbers` (ascending) of the source file, "" for a
// number past its end; nullopt when the file cannot be read. Only those lines
// are kept, so a line number of millions costs no more than a small one.
std::optional<std::map<uint32_t, std::string>> ReadSource(
    const std::string& path, const std::optional<std::string>& source_dir,
    const std::vector<uint32_t>& numbers) {
  namespace fs = std::filesystem;
  std::vector<fs::path> tries = {path};
  if (source_dir) {
    if (fs::path(path).is_relative()) tries.push_back(fs::path(*source_dir) / path);
    tries.push_back(fs::path(*source_dir) / fs::path(path).filename());
  }
  for (const fs::path& candidate : tries) {
    std::error_code ec;
    if (!fs::is_regular_file(candidate, ec)) continue;  // a pipe or device would never end
    std::ifstream in(candidate);
    if (!in) continue;
    std::map<uint32_t, std::string> text;
    std::string line;
    uint32_t number = 0;
    for (uint32_t wanted : numbers) {
      while (number < wanted && NextLine(in, &line)) ++number;
      text[wanted] = number == wanted ? line : "";
    }
    return text;
  }
  return std::nullopt;
}

std::optional<uint32_t> FunctionNamed(const Symbolizer& program, const std::string& name) {
  for (uint32_t f = 0; f < program.functions().size(); ++f) {
    if (program.function(f).name == name) return f;
  }
  return std::nullopt;
}

// One function's rows of the profile, made into its report: the rows of its
// own file beside their source, where it is read, and the rest by address.
class Listing {
 public:
  Listing(const LineHits& hits, uint32_t function) : hits_(hits), lines_(*hits.program->lines()) {
    for (const LineCount& c : hits.profile.lines) {
      if (c.function == function) rows_.push_back(c);
    }
    const FunctionSymbol& symbol = hits.program->function(function);
    report_.function = symbol.name;
    report_.start = symbol.start;
    report_.last = symbol.end() - 1;
    report_.records = hits.profile.function_records[function];
    report_.total = hits.profile.total;
    // The file of the function's first address, or of its first line with code.
    std::optional<uint32_t> first = lines_.Find(symbol.start);
    if (!first && !rows_.empty()) first = rows_.front().line;
    file_ = first ? lines_.lines()[*first].file : 0;
    report_.file = lines_.files()[file_];
    report_.has_lines = !rows_.empty();
  }

  bool empty() const { return rows_.empty(); }
  const std::string& file_name() const { return report_.file; }

  // The line numbers of the function's lines with code in its own file.
  std::vector<uint32_t> NumbersInFile() const {
    std::vector<uint32_t> numbers;
    for (const LineCount& c : rows_) {
      if (lines_.lines()[c.line].file == file_) numbers.push_back(lines_.lines()[c.line].number);
    }
    return numbers;
  }

  // The function's lines with code in its own file, each with its source;
  // those rows are done.
  void AddSource(const std::map<uint32_t, std::string>& source) {
    report_.source_read = true;
    std::optional<uint32_t> previous;
    for (const LineCount& c : rows_) {
      uint32_t number = lines_.lines()[c.line].number;
      if (lines_.lines()[c.line].file != file_) continue;
      auto code = source.find(number);
      report_.source.push_back({.records = c.records,
                                .number = number,
                                .source = code == source.end() ? "" : code->second,
                                .after_gap = previous && number > *previous + 1});
      previous = number;
      shown_ += c.records;
    }
    std::erase_if(rows_, [&](const LineCount& c) { return lines_.lines()[c.line].file == file_; });
  }

  // The rows left (no source at hand, or lines of other files) by their
  // addresses, and the records of the function at no line.
  AnnotateReport Finish(bool looked_in_source_dir) {
    report_.looked_in_source_dir = looked_in_source_dir;
    for (const LineCount& c : rows_) {
      report_.rest.push_back(
          {c.records, lines_.Describe(c.line), RangesOf(lines_, c, FunctionsOf(*hits_.program))});
      shown_ += c.records;
    }
    report_.at_no_line = report_.records > shown_ ? report_.records - shown_ : 0;
    return std::move(report_);
  }

 private:
  const LineHits& hits_;
  const LineTable& lines_;
  uint32_t file_;  // the file of the function's first address
  std::vector<LineCount> rows_;
  uint64_t shown_ = 0;
  AnnotateReport report_{};
};

int RunAnnotate(const AnnotateOptions& options) {
  if (options.assembly)
    return PrintAsmListing(options.file, options.window, options.program, options.function);
  LineHits hits;
  std::string error;
  if (!CountLineHits(options.program, {options.file}, options.window, &hits, &error))
    return Fail("{}", error);
  std::optional<uint32_t> function = FunctionNamed(*hits.program, options.function);
  if (!function) {
    return Fail("{}: no function of that name in {} (profile --elf lists them)", options.function,
                *options.program.elf);
  }
  Listing listing(hits, *function);
  if (!listing.empty()) {
    auto source = ReadSource(listing.file_name(), options.source_dir, listing.NumbersInFile());
    if (source) listing.AddSource(*source);
  }
  // main checks that it was written
  fmt::print("{}", options.output->annotate(listing.Finish(options.source_dir.has_value())));
  return kExitOk;
}

}  // namespace

CommandRun SetUpAnnotate(CLI::App& c) {
  auto o = std::make_shared<AnnotateOptions>();
  c.description("Show a function's source lines with the records of each and their share.");
  c.add_option("FILE", o->file, "capture file")->required();
  AddRangeOptions(c, o->window.first, o->window.count);
  c.add_option("FUNCTION", o->function, "function, named as profile --elf names it")->required();
  AddElfOption(c, o->program, "and line table the trace ran")->required();
  c.add_option("--source-dir", o->source_dir,
               "folder of the sources, where the program's paths to them do not resolve");
  c.add_flag("--asm", o->assembly,
             std::string("each instruction of the function with its records, beside its source "
                         "line") +
                 (InstructionsAvailable() ? "" : " (not available in this build)"));
  AddOutputFlags(c, Shown::kAnnotate, &o->output);
  c.footer("Without the source file, each line's address ranges take its place.");
  return [o] { return RunAnnotate(*o); };
}

}  // namespace qv::cli
