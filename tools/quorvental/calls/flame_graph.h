// plot --flame: the stacks of a call profile as a flame graph in SVG, one
// rectangle per frame, as wide as its inclusive cost, callers below their
// callees, named where the name fits.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_CALLS_FLAME_GRAPH_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_CALLS_FLAME_GRAPH_H_

#include <string>

#include "calls/call_profile.h"
#include "calls/program_code.h"

namespace qv::cli {

std::string FlameGraphSvg(const ProgramCode& code, const CallProfile& profile,
                          const std::string& title);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_CALLS_FLAME_GRAPH_H_
