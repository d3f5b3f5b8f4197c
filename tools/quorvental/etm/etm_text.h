// ETM elements and snapshot sources as the command prints them: one JSON
// object a line, each with its `kind` and trace `id`.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_ETM_ETM_TEXT_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_ETM_ETM_TEXT_H_

#include <string>
#include <string_view>

#include "etm/etm_decode.h"
#include "etm/snapshot.h"

namespace qv::cli {

void AppendEtmJson(const EtmElement& element, std::string* out);

// {"kind":"source",...}: a source of the snapshot with its ID, protocol, core
// and buffer, and whether it is decoded.
void AppendSourceJson(const TraceSource& source, std::string* out);

// Says on standard error what could not be decoded or read, with positions:
// each trace ID's addresses that no memory image holds, the decode errors,
// and a buffer cut short.
void WarnOfEtmSummary(const Snapshot& snapshot, const EtmSummary& summary);

// Calls `charge(address, instructions)` for the instructions of a range: each
// instruction's own address for the fixed-width A64 and A32, and the whole
// count at the start for T32, whose instructions' sizes the range does not
// give (a range is straight-line code, so it lies within one function).
template <class Charge>
void ChargeRange(const EtmElement& range, Charge&& charge) {
  std::string_view isa = range.isa;
  if (isa == "a64" || isa == "a32") {
    for (uint64_t a = range.start; a < range.end; a += 4) charge(a, 1);
  } else if (range.instructions > 0) {
    charge(range.start, range.instructions);
  }
}

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_ETM_ETM_TEXT_H_
