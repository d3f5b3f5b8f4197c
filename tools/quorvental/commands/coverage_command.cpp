// coverage: an lcov tracefile of the program's source lines that the traces
// ran, for genhtml and lcov --summary: every line with code with its records
// (0 for code that never ran), every function with the records in it.
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "commands/command.h"
#include "commands/program_options.h"
#include "hits/hit_counter.h"
#include "hits/line_hits.h"
#include "outputs/lcov_writer.h"
#include "outputs/output_file.h"
#include "outputs/output_table.h"
#include "util/option_checks.h"
#include "util/report.h"

namespace qv::cli {
namespace {

struct CoverageOptions {
  std::vector<std::string> files;  // captures whose records add up
  RecordWindow window;             // of each of them
  ProgramOptions program;
  std::string output;
  std::string source_dir = ".";        // where the program's relative source paths start
  const OutputKind* writer = nullptr;  // lcov
};

// The tracefile names each source file by an absolute path, so that genhtml
// finds the sources wherever it runs; a program built with relative names
// (-fdebug-prefix-map, a relative DW_AT_comp_dir) has them start at `base`.
void MakeSourcePathsAbsolute(const std::string& base, std::vector<LcovFile>* files) {
  std::error_code failed;
  std::filesystem::path start = std::filesystem::absolute(base, failed);
  if (failed) return;  // no current folder: the names stay as the program has them
  for (LcovFile& file : *files) {
    std::filesystem::path path(file.path);
    // "/src/a.c", whole on the system that built the program, stays so on
    // Windows too, where it lacks a drive.
    if (!path.has_root_directory()) file.path = (start / path).lexically_normal().string();
  }
}

// Serves both the lines and the functions of an LcovFile: any range whose rows have a records
// member will do. Rows with records 0 are in the file but not in this count.
template <class Rows>
size_t WithRecords(const Rows& rows) {
  return std::count_if(rows.begin(), rows.end(), [](const auto& row) { return row.records > 0; });
}

int RunCoverage(const CoverageOptions& options) {
  std::vector<std::string> inputs = options.files;
  if (options.program.elf) inputs.push_back(*options.program.elf);
  OutputFile out;
  std::string error;
  if (!out.Open(options.output, inputs, &error)) return Fail("{}", error);
  LineHits hits;
  if (!CountLineHits(options.program, options.files, options.window, &hits, &error))
    return Fail("{}", error);
  std::vector<ProgramFunction> functions = ProgramFunctions(*hits.program);
  for (ProgramFunction& f : functions) f.name = LcovName(f.name);
  std::vector<LcovFile> files = LcovFiles(hits.profile, *hits.program->lines(), functions);
  MakeSourcePathsAbsolute(options.source_dir, &files);
  out.Write(options.writer->lcov(files));
  if (!out.Commit(&error)) return Fail("{}", error);
  size_t lines = 0, lines_run = 0, functions_in = 0, functions_run = 0;
  for (const LcovFile& file : files) {
    lines += file.lines.size();
    lines_run += WithRecords(file.lines);
    functions_in += file.functions.size();
    functions_run += WithRecords(file.functions);
  }
  fmt::print("{}: {} of {} lines and {} of {} functions ran ({} records, {} at no line)\n",
             options.output, lines_run, lines, functions_run, functions_in, hits.profile.total,
             hits.profile.without_line);
  return kExitOk;
}

}  // namespace

CommandRun SetUpCoverage(CLI::App& c) {
  auto o = std::make_shared<CoverageOptions>();
  c.description("Write an lcov tracefile of the source lines whose code a trace ran.");
  c.add_option("FILE", o->files, "capture files; their records add up")->required();
  AddRangeOptions(c, o->window.first, o->window.count);
  AddElfOption(c, o->program, "and line table the trace ran")->required();
  c.add_option("-o,--output", o->output, "tracefile to write (FILE.info)")->required();
  AddOutputFlags(c, Shown::kCoverage, &o->writer);
  c.add_option("--source-dir", o->source_dir,
               "folder where the program's relative source paths start (default: the current "
               "folder)");
  c.footer(
      "Every source line with code gets the records whose value lies in its code (0 for code "
      "that never ran), every function the records in it. Source files are named by absolute "
      "paths, so genhtml renders the file as HTML from any folder.");
  return [o] { return RunCoverage(*o); };
}

}  // namespace qv::cli
