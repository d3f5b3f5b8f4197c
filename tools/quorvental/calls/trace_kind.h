// Which kind of trace a capture is, judged from its first records against
// the program's code: every executed instruction (each record follows the
// one before it, or is where its branch went), only the targets of taken
// branches (the straight-line code from each record leads to a branch that
// can go to the next), or neither (a sampled trace, data, another program).
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_CALLS_TRACE_KIND_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_CALLS_TRACE_KIND_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "calls/call_walk.h"
#include "calls/trace_words.h"

namespace qv::cli {

// How many records the judgement reads at most.
constexpr size_t kJudgedRecords = 1u << 16;

struct TraceJudgement {
  std::optional<TraceKind> kind;  // none: calls cannot be rebuilt
  std::string refusal;            // why not, when there is no kind
};

// Judges `values` (a capture's first records) against `code`'s program.
TraceJudgement JudgeTrace(ProgramCode& code, std::span<const uint64_t> values);

// What the reports say of `kind`, from its row.
const TraceWords& WordsOf(TraceKind kind);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_CALLS_TRACE_KIND_H_
