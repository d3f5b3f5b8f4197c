#include "calls/trace_kind.h"

#include <fmt/format.h>

#include <iterator>

#include "util/report.h"

namespace qv::cli {
namespace {

// Whether the instruction at `from` can hand control straight to `to`.
bool OneStep(const Instruction& insn, uint64_t from, uint64_t to) {
  if (insn.flow == Flow::kUnknown) return false;
  if (to == from + insn.length || (to == from && insn.repeats)) return true;
  return insn.flow != Flow::kOther && (!insn.direct || insn.target == to);
}

// Whether straight-line code from `from` leads to a branch that can go to `to`.
bool Walks(ProgramCode& code, uint64_t from, uint64_t to) {
  uint64_t at = from;
  for (int steps = 0; steps < 4096; ++steps) {
    const Instruction& insn = code.At(at);
    if (insn.flow == Flow::kUnknown) return false;
    uint64_t next = at + insn.length;
    if (insn.flow != Flow::kOther) {
      if (!insn.direct || insn.target == to) return true;
      if (!insn.conditional && insn.target != next) return false;
    }
    if (next == to) return true;
    at = next;
  }
  return false;
}

double Percent(uint64_t part, uint64_t whole) {
  return whole == 0 ? 0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

}  // namespace

// One row per kind, in the order of TraceKind.
constexpr TraceWords kTraceKinds[] = {
    {"instructions", "a trace of every instruction", "every instruction", false},
    {"waypoints", "a trace of branch targets", "branch targets", true},
};
static_assert(std::size(kTraceKinds) == static_cast<size_t>(TraceKind::kWaypoints) + 1);

const TraceWords& WordsOf(TraceKind kind) {
  return kTraceKinds[static_cast<size_t>(kind)];
}

TraceJudgement JudgeTrace(ProgramCode& code, std::span<const uint64_t> values) {
  uint64_t inside = 0, pairs = 0, sequential = 0, one_step = 0, walked = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    uint64_t to = code.Address(values[i]);
    bool in_code = code.At(to).flow != Flow::kUnknown;
    if (code.NodeOf(to) < code.nodes().functions) ++inside;
    if (i == 0 || !in_code) continue;
    uint64_t from = code.Address(values[i - 1]);
    const Instruction& insn = code.At(from);
    if (insn.flow == Flow::kUnknown) continue;
    ++pairs;
    if (to == from + insn.length) ++sequential;
    if (OneStep(insn, from, to)) ++one_step;
    if (Walks(code, from, to)) ++walked;
  }
  TraceJudgement out;
  if (values.empty()) {
    out.kind = TraceKind::kInstructions;  // nothing to rebuild, nothing wrong
    return out;
  }
  if (Percent(inside, values.size()) < 50) {
    out.refusal = fmt::format(
        "only {:.1f}% of the first {} lie in the functions of {} ({} code): it is not a trace "
        "of this program (another program or architecture, or a --load-base missing?)",
        Percent(inside, values.size()), Counted(values.size(), "record"), code.image().path,
        MachineName(code.image().machine));
    return out;
  }
  // With no two records in a row in the code there is too little to tell,
  // and nothing to rebuild wrongly: taken as instructions.
  if (pairs == 0 || (Percent(one_step, pairs) >= 90 && Percent(sequential, pairs) >= 40)) {
    out.kind = TraceKind::kInstructions;
  } else if (Percent(walked, pairs) >= 90) {
    out.kind = TraceKind::kWaypoints;
  } else {
    out.refusal = fmt::format(
        "calls cannot be rebuilt from it: of the records in the program's code, {:.1f}% follow "
        "the one before and {:.1f}% are reached from it through the code, so it is neither a "
        "trace of every instruction nor of branch targets (a sampled trace?)",
        Percent(one_step, pairs), Percent(walked, pairs));
  }
  return out;
}

}  // namespace qv::cli
