// profile --calls: what a report of a call profile shows: the functions
// that ran or were called, most inclusive cost first, and each one's callers
// and callees summed over the call sites. The text and JSON outputs write it.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_CALLS_CALL_REPORT_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_CALLS_CALL_REPORT_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "calls/call_profile.h"
#include "calls/program_code.h"
#include "calls/trace_words.h"

namespace qv::cli {

struct CallReportSubject {
  std::string file;
  TraceWords trace;
  Cost total;
  uint32_t top;  // functions shown; 0 for all
};

// The cost a report shows: instructions, which a waypoint trace has more of
// than records, and which equal the records of an instruction trace.
inline uint64_t ShownCost(const Cost& c) {
  return c.instructions;
}

// Calls between two nodes, over every site.
struct CallLink {
  uint64_t calls = 0;
  uint64_t tail_calls = 0;
  Cost inclusive;
};

// Per node, its callers or its callees, each by node.
using CallLinks = std::map<uint32_t, std::map<uint32_t, CallLink>>;

struct CallRanking {
  std::vector<uint32_t> shown;  // the nodes, most inclusive cost first, as many as top
  CallLinks callers, callees;
};

CallRanking RankCalls(const CallProfile& profile, uint32_t top);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_CALLS_CALL_REPORT_H_
