// The lcov tracefile ("FILE.info"), which lcov's genhtml renders as HTML and
// `lcov --summary` sums up: per source file, its functions with their records
// (FN, FNDA, FNF, FNH) and its lines with code with theirs (DA, LF, LH).
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_OUTPUTS_LCOV_WRITER_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_OUTPUTS_LCOV_WRITER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "hits/source_profile.h"

namespace qv::cli {

/// A function of a source file: the line it starts at and its records.
struct LcovFunction {
  std::string name;  ///< without a comma or line break, which the format cannot hold
  uint32_t line = 0;
  uint64_t records = 0;
};

/// A source line with code and its records (0 for code that never ran).
struct LcovLine {
  uint32_t number = 0;
  uint64_t records = 0;
};

/// One source file's record.
struct LcovFile {
  std::string path;
  std::vector<LcovFunction> functions;  ///< in the order to write them
  std::vector<LcovLine> lines;          ///< by number, each once
};

/// The tracefile's text.
/// @param files the source files, in the order to write them
/// @return one record per file, "TN:" (no test name) first
std::string WriteLcov(const std::vector<LcovFile>& files);

/// The files of a profile: every line with code, its records summed over the
/// functions it has code in; every function whose first address has a line,
/// in that line's file, at that line.
/// @param profile built from `table`
/// @param table the program's lines
/// @param functions by the indexes the profile counts, named as the
///        tracefile names them (see LcovName)
/// @return the files by name
std::vector<LcovFile> LcovFiles(const SourceProfile& profile, const LineTable& table,
                                const std::vector<ProgramFunction>& functions);

/// A function's name as a tracefile can hold it: the symbol's linkage name
/// (which genhtml --demangle-cpp makes readable), with any comma or line
/// break, which the format has no way to hold, made a '_'.
/// @param linkage_name the name in the symbol table
/// @return the name to write
std::string LcovName(std::string linkage_name);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_OUTPUTS_LCOV_WRITER_H_
