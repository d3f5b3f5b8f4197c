/*
 * Turns a profile into tracefile text in two steps: LcovFiles sorts line counts and functions into
 * their source files, and WriteLcov prints the result as it stands, adding only the found and hit
 * counts. Neither cleans names, so the caller must pass function names through LcovName first.
 */
#include "outputs/lcov_writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

namespace qv::cli {

std::string WriteLcov(const std::vector<LcovFile>& files) {
  std::string text;
  auto out = std::back_inserter(text);
  for (const LcovFile& file : files) {
    fmt::format_to(out, "TN:\nSF:{}\n", file.path);
    size_t functions_hit = 0;
    // All FN lines come before the first FNDA line, hence two passes over the functions.
    for (const LcovFunction& f : file.functions) fmt::format_to(out, "FN:{},{}\n", f.line, f.name);
    for (const LcovFunction& f : file.functions) {
      fmt::format_to(out, "FNDA:{},{}\n", f.records, f.name);
      if (f.records > 0) ++functions_hit;
    }
    fmt::format_to(out, "FNF:{}\nFNH:{}\n", file.functions.size(), functions_hit);
    size_t lines_hit = 0;
    for (const LcovLine& line : file.lines) {
      fmt::format_to(out, "DA:{},{}\n", line.number, line.records);
      if (line.records > 0) ++lines_hit;
    }
    fmt::format_to(out, "LF:{}\nLH:{}\nend_of_record\n", file.lines.size(), lines_hit);
  }
  return text;
}

std::vector<LcovFile> LcovFiles(const SourceProfile& profile, const LineTable& table,
                                const std::vector<ProgramFunction>& functions) {
  // One slot per file of the table, at the same index, so `line.file` addresses it directly. Files
  // may be dropped only once everything is filled in.
  std::vector<LcovFile> files(table.files().size());
  for (size_t i = 0; i < files.size(); ++i) files[i].path = table.files()[i];
  // The profile's lines come by line index, that is by file and number, so
  // one line's rows (one per function) are neighbours.
  for (const LineCount& count : profile.lines) {
    const SourceLine& line = table.lines()[count.line];
    std::vector<LcovLine>& lines = files[line.file].lines;
    if (lines.empty() || lines.back().number != line.number) lines.push_back({line.number, 0});
    lines.back().records += count.records;
  }
  for (size_t f = 0; f < functions.size(); ++f) {
    std::optional<uint32_t> first = table.Find(functions[f].start);
    if (!first) continue;  // code without line information
    const SourceLine& line = table.lines()[*first];
    files[line.file].functions.push_back(
        {functions[f].name, line.number, profile.function_records[f]});
  }
  for (LcovFile& file : files) {
    // Stable, so functions that start at the same line keep the order of `functions`.
    std::stable_sort(file.functions.begin(), file.functions.end(),
                     [](const LcovFunction& a, const LcovFunction& b) { return a.line < b.line; });
  }
  std::erase_if(files, [](const LcovFile& file) { return file.lines.empty(); });
  return files;
}

std::string LcovName(std::string linkage_name) {
  std::replace_if(
      linkage_name.begin(), linkage_name.end(),
      [](char c) { return c == ',' || c == '\n' || c == '\r'; }, '_');
  return linkage_name;
}

}  // namespace qv::cli
