// A trace's records counted per source line and per function of a program:
// what `profile --lines`, `coverage`, `annotate` and the callgrind export
// show. Built from records counted per address, so each distinct address is
// looked up once, however many records it has.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_HITS_SOURCE_PROFILE_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_HITS_SOURCE_PROFILE_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "line_table.h"

namespace qv::cli {

/// Records whose value is one address.
struct AddressCount {
  uint64_t address = 0;
  uint64_t records = 0;
};

/// The function (an index the caller gives meaning to) whose code lies at an
/// address, or nullopt where none does.
using FunctionOf = std::function<std::optional<uint32_t>(uint64_t address)>;

/// A function as the writers name it: its name and its first address.
struct ProgramFunction {
  std::string name;
  uint64_t start = 0;
};

/// The records of one source line within one function.
struct LineCount {
  uint32_t line = 0;                 ///< index into LineTable::lines()
  std::optional<uint32_t> function;  ///< the function the line's code lies in
  uint64_t records = 0;
};

/// Records per line and per function of a program.
struct SourceProfile {
  /// Every line with code, once per function it has code in, with 0 for code
  /// that never ran; sorted by line, then function (none last).
  std::vector<LineCount> lines;
  /// Per function index: every record in it, at a line or not.
  std::vector<uint64_t> function_records;
  uint64_t total = 0;             ///< every record counted
  uint64_t without_line = 0;      ///< records at an address no line holds
  uint64_t without_function = 0;  ///< records at an address no function holds
};

/// Counts records per line and function.
/// @param table the program's lines
/// @param functions how many functions `function_of` can name
/// @param function_of the function at an address (each line's function is the
///        one at the start of its code's ranges)
/// @param counts records per address, of any order, an address at most once
/// @return the profile, its lines in the order of the table's lines
SourceProfile BuildSourceProfile(const LineTable& table, size_t functions,
                                 const FunctionOf& function_of,
                                 const std::vector<AddressCount>& counts);

/// The ranges of one line's code that lie in one function.
/// @param table the program's lines
/// @param count a row of a profile built from `table`
/// @param function_of as the profile was built with
/// @return the ranges, by address
std::vector<LineRange> RangesOf(const LineTable& table, const LineCount& count,
                                const FunctionOf& function_of);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_HITS_SOURCE_PROFILE_H_
