// profile --calls: a call profile as a table with each shown function's
// callers and callees, or as JSON.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_CALLS_CALL_REPORT_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_CALLS_CALL_REPORT_H_

#include <cstdint>
#include <string>

#include "calls/call_profile.h"
#include "calls/program_code.h"

namespace qv::cli {

struct CallReportSubject {
  std::string file;
  TraceKind kind;
  Cost total;
  uint32_t top;  // functions shown; 0 for all
};

std::string CallReportText(const CallReportSubject& subject, const ProgramCode& code,
                           const CallProfile& profile, size_t columns);
std::string CallReportJson(const CallReportSubject& subject, const ProgramCode& code,
                           const CallProfile& profile);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_CALLS_CALL_REPORT_H_
