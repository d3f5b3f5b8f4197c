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

std::string Ranges(const std::vector<LineRange>& ranges) {
  std::vector<std::string> parts;
  for (const LineRange& r : ranges) {
    parts.push_back(fmt::format("0x{:X}-0x{:X}", r.start, r.end - 1));
  }
  return fmt::format("{}", fmt::join(parts, ", "));
}

std::optional<uint32_t> FunctionNamed(const Symbolizer& program, const std::string& name) {
  for (uint32_t f = 0; f < program.functions().size(); ++f) {
    if (program.function(f).name == name) return f;
  }
  return std::nullopt;
}

// One function's rows of the profile and what has been shown of its records.
class Listing {
 public:
  Listing(const LineHits& hits, uint32_t function)
      : hits_(hits),
        lines_(*hits.program->lines()),
        records_(hits.profile.function_records[function]) {
    for (const LineCount& c : hits.profile.lines) {
      if (c.function == function) rows_.push_back(c);
    }
    const FunctionSymbol& symbol = hits.program->function(function);
    Print("{} (0x{:X}-0x{:X}): {} of {} records\n", symbol.name, symbol.start, symbol.end() - 1,
          records_, hits.profile.total);
    // The file of the function's first address, or of its first line with code.
    std::optional<uint32_t> first = lines_.Find(symbol.start);
    if (!first && !rows_.empty()) first = rows_.front().line;
    file_ = first ? lines_.lines()[*first].file : 0;
  }

  bool empty() const { return rows_.empty(); }
  const std::string& file_name() const { return lines_.files()[file_]; }

  // The line numbers of the function's lines with code in its own file.
  std::vector<uint32_t> NumbersInFile() const {
    std::vector<uint32_t> numbers;
    for (const LineCount& c : rows_) {
      if (lines_.lines()[c.line].file == file_) numbers.push_back(lines_.lines()[c.line].number);
    }
    return numbers;
  }

  // The function's lines with code in its own file, each with its records and
  // its source, "..." where lines without code lie between; those rows are done.
  void PrintSource(const std::map<uint32_t, std::string>& source) {
    if (source.empty()) return;
    Print("{}\n{:>10}  {:>7}  {:>5}  source\n", file_name(), "records", "share", "line");
    std::optional<uint32_t> previous;
    for (const LineCount& c : rows_) {
      uint32_t number = lines_.lines()[c.line].number;
      if (lines_.lines()[c.line].file != file_) continue;
      if (previous && number > *previous + 1) Print("{:>10}  {:>7}  {:>5}\n", "", "", "...");
      previous = number;
      auto code = source.find(number);
      Print("{:>10}  {:>6.2f}%  {:>5}  {}\n", c.records, Percent(c.records), number,
            code == source.end() ? "" : code->second);
      shown_ += c.records;
    }
    std::erase_if(rows_, [&](const LineCount& c) { return lines_.lines()[c.line].file == file_; });
  }

  // The rows left (no source at hand, or lines of other files): their
  // addresses; then the records of the function at no line.
  void PrintRest() {
    if (!rows_.empty()) Print("{:>10}  {:>7}  {}  addresses\n", "records", "share", "line");
    for (const LineCount& c : rows_) {
      std::vector<LineRange> ranges = RangesOf(lines_, c, FunctionsOf(*hits_.program));
      Print("{:>10}  {:>6.2f}%  {}  {}\n", c.records, Percent(c.records), lines_.Describe(c.line),
            Ranges(ranges));
      shown_ += c.records;
    }
    if (records_ > shown_) {
      Print("{:>10}  {:>6.2f}%  at no line\n", records_ - shown_, Percent(records_ - shown_));
    }
  }

  template <class... Args>
  void Print(fmt::format_string<Args...> format, Args&&... args) {
    fmt::format_to(std::back_inserter(text_), format, std::forward<Args>(args)...);
  }
  const std::string& text() const { return text_; }

 private:
  double Percent(uint64_t records) const { return 100 * Share(records, records_); }

  const LineHits& hits_;
  const LineTable& lines_;
  uint64_t records_;  // of the function
  uint32_t file_;     // the file of the function's first address
  std::vector<LineCount> rows_;
  uint64_t shown_ = 0;
  std::string text_;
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
    if (source) {
      listing.PrintSource(*source);
    } else {
      listing.Print("(the source {} is not readable{}; the lines' addresses instead)\n",
                    listing.file_name(), options.source_dir ? " there or in --source-dir" : "");
    }
  }
  listing.PrintRest();
  fmt::print("{}", listing.text());  // main checks that it was written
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
  c.footer("Without the source file, each line's address ranges take its place.");
  return [o] { return RunAnnotate(*o); };
}

}  // namespace qv::cli
