// The callgrind profile format, which callgrind_annotate and KCacheGrind read:
// one event, the record count, as self cost per function and per source line.
// It has no call lines: a plain address trace does not say which jumps were
// calls, so the profile claims none.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_LINES_CALLGRIND_WRITER_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_LINES_CALLGRIND_WRITER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "source_profile.h"

namespace qv::cli {

/// Records at one line of a function (line 0: at no line).
struct CallgrindCost {
  std::string file;  ///< the line's file ("???" for none)
  uint32_t line = 0;
  uint64_t records = 0;
};

/// A function and its self cost, line by line.
struct CallgrindFunction {
  std::string name;
  std::string file;                  ///< the file the function is in ("???" for none)
  std::vector<CallgrindCost> costs;  ///< with records; the function's own file first
};

/// The profile's text.
/// @param command what the profile is of (its "cmd:" line)
/// @param functions the functions with records; their costs make the summary
/// @return the text, names compressed to numbers after their first use
std::string WriteCallgrind(const std::string& command,
                           const std::vector<CallgrindFunction>& functions);

/// The functions of a profile that have records, by index, then the records
/// of no function as a function named "(no function)".
/// @param profile built from `table`
/// @param table the program's lines
/// @param functions by the indexes the profile counts; the file of a function
///        is that of the line at its first address
/// @return the functions to write
std::vector<CallgrindFunction> CallgrindFunctions(const SourceProfile& profile,
                                                  const LineTable& table,
                                                  const std::vector<ProgramFunction>& functions);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_LINES_CALLGRIND_WRITER_H_
