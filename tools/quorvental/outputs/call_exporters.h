// What export --callgrind makes of a call profile: the functions with
// their calls, which the callgrind writer writes.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_OUTPUTS_CALL_EXPORTERS_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_OUTPUTS_CALL_EXPORTERS_H_

#include <string>
#include <vector>

#include "calls/call_profile.h"
#include "calls/program_code.h"
#include "outputs/callgrind_writer.h"

namespace qv::cli {

// The functions of a callgrind profile: self cost per function and line, and
// each call site's calls with their inclusive cost. `lines` is the program's.
std::vector<CallgrindFunction> CallgrindCallFunctions(ProgramCode& code, const LineTable& lines,
                                                      const CallProfile& profile);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_OUTPUTS_CALL_EXPORTERS_H_
