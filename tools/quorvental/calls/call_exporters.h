// What the call exporters (export --callgrind with calls, --folded,
// --trace-events, plot --flame) make of a call profile.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_CALLS_CALL_EXPORTERS_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_CALLS_CALL_EXPORTERS_H_

#include <string>
#include <vector>

#include "callgrind_writer.h"
#include "calls/call_profile.h"
#include "calls/program_code.h"

namespace qv::cli {

// The functions of a callgrind profile: self cost per function and line, and
// each call site's calls with their inclusive cost. `lines` is the program's.
std::vector<CallgrindFunction> CallgrindCallFunctions(ProgramCode& code, const LineTable& lines,
                                                      const CallProfile& profile);

// Folded stacks: "outer;inner N" per stack that ran code of its own, N its
// instructions, most first.
std::string FoldedStacks(const ProgramCode& code, const CallProfile& profile);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_CALLS_CALL_EXPORTERS_H_
