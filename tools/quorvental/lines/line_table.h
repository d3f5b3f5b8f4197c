// Source lines of a program, for showing trace values (instruction addresses)
// as file:line and for counting records per line. The lines come from the
// program's DWARF line table, read with the command's own reader
// (dwarf_line_reader.*) in every build.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_LINES_LINE_TABLE_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_LINES_LINE_TABLE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace qv::cli {

class ElfImage;

/// A source line that has code: a file (index into LineTable::files()) and a
/// line number (from 1).
struct SourceLine {
  uint32_t file = 0;
  uint32_t number = 0;
  bool operator==(const SourceLine&) const = default;
};

/// Addresses [start, end) whose code comes from one source line.
struct LineRange {
  uint64_t start = 0;
  uint64_t end = 0;
  uint32_t line = 0;  ///< index into LineTable::lines()
};

/// One row of a line table as a reader finds it, before the table sorts it.
struct LineEntry {
  uint32_t file = 0;  ///< index into the files given with the entries
  uint32_t number = 0;
  uint64_t start = 0;
  uint64_t end = 0;
};

/// A row of one unit's line program, as a reader of DWARF decodes it.
struct LineRow {
  uint64_t address = 0;
  const char* file = nullptr;  ///< the file's whole name; null: none
  int number = 0;
  bool end_sequence = false;
};

/// Where a program's functions lie, at its link addresses: what a line
/// sequence at the address a linker gives discarded code (0, or all ones) must
/// lie in to be kept, so that the lines of functions --gc-sections dropped
/// are not counted.
class FunctionSpans {
 public:
  FunctionSpans() = default;
  /// @param spans [start, end) of each function, in any order
  explicit FunctionSpans(std::vector<std::pair<uint64_t, uint64_t>> spans);
  /// @return whether a function holds `address`
  bool Covers(uint64_t address) const;

 private:
  std::vector<std::pair<uint64_t, uint64_t>> spans_;  // by start; ends as Covers reads them
};

/// The rows of every unit as LineTable::Build takes them, whichever reader
/// decoded them: each row up to the next, one index per file name.
class LineRows {
 public:
  /// Adds a unit's rows, sorted by address (an end of sequence before a row
  /// that starts at its address).
  /// @param rows the unit's rows
  /// @param bias added to every address
  void AddUnit(const std::vector<LineRow>& rows, uint64_t bias);
  std::vector<std::string> files;
  std::vector<LineEntry> entries;

 private:
  std::unordered_map<std::string, uint32_t> file_of_;  // by the name as read
};

/// The line table of a program: which source line each address's code comes
/// from, and the address ranges of each line.
class LineTable {
 public:
  /// Reads the DWARF line table of the ELF file at `path`; without its
  /// functions, every sequence at a linker's tombstone is dropped.
  /// @param path the program
  /// @param bias added to every address of the program (where it was loaded
  ///        minus where it was linked; see ProgramLoadBias)
  /// @param error set to a message that names the file and what is missing
  /// @return false when the file cannot be read or holds no line information
  bool Load(const std::string& path, uint64_t bias, std::string* error);

  /// Reads the DWARF line table of a program already read (what Load does
  /// once it has read the file).
  /// @param elf the program, read
  /// @param bias as for Load
  /// @param functions where the program's functions lie (link addresses)
  /// @param error as for Load
  /// @return as Load
  bool ReadImage(const ElfImage& elf, uint64_t bias, const FunctionSpans& functions,
                 std::string* error);

  /// Takes these rows as the table (what Load does with the rows it reads).
  /// Files of one name become one. Of ranges that overlap, the one that
  /// starts first keeps the addresses they share; of two that start at one
  /// address, the shorter; of two alike, the one earlier in `entries` (the
  /// earlier unit of .debug_info, the earlier row of its line program).
  /// @param files the file names the entries' indexes refer to
  /// @param entries ranges of any order; empty ones are dropped
  void Build(const std::vector<std::string>& files, std::vector<LineEntry> entries);

  /// The line whose code lies at `address`.
  /// @param address an address of the program (bias applied)
  /// @return an index into lines(), or nullopt where no line's code lies
  std::optional<uint32_t> Find(uint64_t address) const;

  /// @return the file names, sorted, each once
  const std::vector<std::string>& files() const { return files_; }
  /// @return every line with code, sorted by file and number
  const std::vector<SourceLine>& lines() const { return lines_; }
  /// @return the ranges of every line, sorted by address, none overlapping
  const std::vector<LineRange>& ranges() const { return ranges_; }
  /// @param line an index into lines()
  /// @return "file:number"
  std::string Describe(uint32_t line) const;

 private:
  std::vector<std::string> files_;
  std::vector<SourceLine> lines_;
  std::vector<LineRange> ranges_;
};

/// The message of a program without line information.
std::string NoLinesMessage(const std::string& path);

/// The message of a program whose DWARF section `section` is malformed (a
/// string section, or a compressed one); `problem` follows "its section NAME".
std::string MalformedStringsMessage(const std::string& path, const std::string& section,
                                    const char* problem);

/// The message of a program whose DWARF section `section` is malformed where
/// its inline scopes are read.
std::string MalformedScopesMessage(const std::string& path, const char* section);

/// What must be added to a program's link addresses to give the addresses a
/// trace shows when its lowest loadable segment was loaded at `load_base`.
/// @param path the program
/// @param load_base where its first loadable segment starts in the trace
/// @param bias set to load_base minus the segment's link address (modulo 2^64)
/// @param error set when the program cannot be read or has no loadable segment
/// @return false with `error` set when it cannot be worked out
bool ProgramLoadBias(const std::string& path, uint64_t load_base, uint64_t* bias,
                     std::string* error);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_LINES_LINE_TABLE_H_
