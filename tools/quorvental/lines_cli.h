// The subcommands and options that show a trace by the source lines of the
// traced program: coverage, annotate, export --callgrind and profile --lines,
// and what they share: the program's symbols and lines, and the records
// counted per address.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_LINES_CLI_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_LINES_CLI_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "address_tally.h"
#include "cli.h"
#include "line_table.h"
#include "source_profile.h"
#include "symbols.h"

namespace qv::cli {

/// The traced program: --elf PROGRAM and --load-base ADDRESS.
struct ProgramOptions {
  std::string elf;
  std::optional<uint64_t> load_base;
};

struct CoverageOptions {
  std::vector<std::string> files;  ///< captures whose records add up
  ProgramOptions program;
  std::string output;
};

struct AnnotateOptions {
  std::string file;
  ProgramOptions program;
  std::string function;
  std::optional<std::string> source_dir;  ///< where to look for sources that do not resolve
};

struct CallgrindOptions {
  std::string file;
  ProgramOptions program;
  std::string output;
};

/// A program's functions and source lines, at the addresses a trace shows.
class ProgramCode {
 public:
  /// Reads the symbols and the line table.
  /// @param options the program and where it was loaded
  /// @param error set to what is missing when either cannot be read
  /// @return false with `error` set
  bool Load(const ProgramOptions& options, std::string* error);

  const SymbolTable& symbols() const { return symbols_; }
  const LineTable& lines() const { return lines_; }
  /// @return the function at an address, by SymbolTable index
  FunctionOf function_of() const;
  /// @param lcov_names whether the names are to go into an lcov tracefile
  /// @return every function by SymbolTable index
  std::vector<ProgramFunction> functions(bool lcov_names) const;
  /// Counts records per line and function.
  /// @param tally records per address
  /// @return the profile
  SourceProfile Profile(const AddressTally& tally) const;

 private:
  SymbolTable symbols_;
  LineTable lines_;
};

/// Counts the records of the captures per address (the first four bytes of a
/// record of a format without a value field).
/// @param files capture files
/// @param tally where the records add up
/// @param error set when a file cannot be read
/// @return false with `error` set
bool TallyCaptures(const std::vector<std::string>& files, AddressTally* tally, std::string* error);

int RunCoverage(const CoverageOptions& options);
int RunAnnotate(const AnnotateOptions& options);
int RunCallgrindExport(const CallgrindOptions& options);
/// profile --lines: records per source line with the function of each.
int RunProfileLines(const ProfileOptions& options);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_LINES_CLI_H_
