// The callgrind profile format, which callgrind_annotate and KCacheGrind read:
// the record count (and, for a trace of branch targets, the instructions
// walked) as self cost per function and per source line, and, where the
// calls were rebuilt from the program's code, call lines with each call's
// inclusive cost, as callgrind writes them.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_OUTPUTS_CALLGRIND_WRITER_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_OUTPUTS_CALLGRIND_WRITER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "hits/source_profile.h"

namespace qv::cli {

/// Records at one line of a function (line 0: at no line).
struct CallgrindCost {
  std::string file;  ///< the line's file ("???" for none)
  uint32_t line = 0;
  uint64_t records = 0;
  uint64_t instructions = 0;  ///< written only with the Instructions event
};

/// The calls from one source line of a function to another function.
struct CallgrindCall {
  std::string callee;
  std::string callee_file;   ///< the file the callee is in ("???" for none)
  uint32_t callee_line = 0;  ///< the line of its first instruction
  CallgrindCost site;        ///< the calling line; costs of the calls, inclusive
  uint64_t calls = 0;
};

/// A function and its self cost, line by line.
struct CallgrindFunction {
  std::string name;
  std::string file;                  ///< the file the function is in ("???" for none)
  std::vector<CallgrindCost> costs;  ///< with records; the function's own file first
  std::vector<CallgrindCall> calls;
};

/// The profile's text.
/// @param command what the profile is of (its "cmd:" line)
/// @param functions the functions with records; their costs make the summary
/// @param instructions whether to write the Instructions event beside Records
/// @return the text, names compressed to numbers after their first use
std::string WriteCallgrind(const std::string& command,
                           const std::vector<CallgrindFunction>& functions,
                           bool instructions = false);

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

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_OUTPUTS_CALLGRIND_WRITER_H_
