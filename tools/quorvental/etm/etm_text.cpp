/*
 * Turns decoded elements and snapshot sources into lines of JSON, and a finished decode's summary
 * into warnings. The two append functions build one object and add it with a line end to the
 * caller's string, so calls can follow one another on the same buffer. For an element, the fields
 * common to all kinds are set in AppendEtmJson and the rest by kind in AddKindFields. The warnings
 * rely on the counts, capped lists and per-ID entries that the decoder leaves in the summary.
 */
#include "etm/etm_text.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "util/json_text.h"
#include "util/report.h"

namespace qv::cli {

const char* EtmKindName(EtmKind kind) {
  switch (kind) {
    case EtmKind::kRange:
      return "range";
    case EtmKind::kException:
      return "exception";
    case EtmKind::kExceptionReturn:
      return "exception-return";
    case EtmKind::kTraceOn:
      return "trace-on";
    case EtmKind::kNoSync:
      return "no-sync";
    case EtmKind::kEndOfTrace:
      return "end-of-trace";
    case EtmKind::kContext:
      return "context";
    case EtmKind::kTimestamp:
      return "timestamp";
    case EtmKind::kCycleCount:
      return "cycle-count";
    case EtmKind::kEvent:
      return "event";
    case EtmKind::kNoAccess:
      return "no-access";
    case EtmKind::kUnknownAddress:
      return "unknown-address";
    case EtmKind::kOther:
      break;
  }
  // Reached through kOther's break and by a value outside the enum. The switch has no default, so
  // a compiler that checks enum switches can point out a new kind.
  return "other";
}

namespace {

// Each kind writes just the fields that the decoder's Translate fills for it; a new field has to
// be set there and printed here.
void AddKindFields(const EtmElement& e, nlohmann::json* j) {
  switch (e.kind) {
    case EtmKind::kRange:
      (*j)["start"] = e.start;
      (*j)["end"] = e.end;
      (*j)["instructions"] = e.instructions;
      (*j)["isa"] = e.isa;
      (*j)["last"] = e.last;
      (*j)["executed"] = e.executed;
      break;
    case EtmKind::kException:
      (*j)["number"] = e.value;
      if (e.address) (*j)["return"] = *e.address;
      break;
    case EtmKind::kTraceOn:
      (*j)["reason"] = e.name;
      break;
    case EtmKind::kContext:
      (*j)["isa"] = e.isa;
      // A negative level means that the trace did not give one.
      if (e.exception_level >= 0) (*j)["el"] = e.exception_level;
      (*j)["secure"] = e.secure;
      (*j)["aarch64"] = e.aarch64;
      if (e.context_id) (*j)["context_id"] = *e.context_id;
      if (e.vmid) (*j)["vmid"] = *e.vmid;
      break;
    case EtmKind::kTimestamp:
      (*j)["value"] = e.value;
      break;
    case EtmKind::kEvent:
      (*j)["number"] = e.value;
      break;
    case EtmKind::kNoAccess:
      (*j)["address"] = e.start;
      break;
    case EtmKind::kOther:
      (*j)["name"] = e.name;
      break;
    // Kinds with nothing of their own to add, such as no-sync. A cycle-count element lands here
    // too: its number is in e.cycles, which AppendEtmJson writes.
    default:
      break;
  }
}

}  // namespace

void AppendEtmJson(const EtmElement& e, std::string* out) {
  nlohmann::json j;
  j["kind"] = EtmKindName(e.kind);
  j["id"] = e.id;
  AddKindFields(e, &j);
  if (e.cycles) j["cycles"] = *e.cycles;
  j["position"] = e.position;
  *out += JsonText(j);
  *out += '\n';
}

void AppendSourceJson(const TraceSource& source, std::string* out) {
  nlohmann::json j;
  j["kind"] = "source";
  j["id"] = source.trace_id;
  j["name"] = source.name;
  j["type"] = source.type;
  j["protocol"] = ProtocolName(source.protocol);
  j["decoded"] = source.protocol != TraceProtocol::kUnsupported;
  // A source that [core_trace_sources] ties to no core has neither key, in place of two empty
  // strings.
  if (!source.core.empty()) {
    j["core"] = source.core;
    j["core_type"] = source.core_type;
  }
  j["buffer"] = source.buffer;
  *out += JsonText(j);
  *out += '\n';
}

void WarnOfEtmSummary(const Snapshot& snapshot, const EtmSummary& summary) {
  // A decoded source that ran no instruction: a core that was not traced,
  // or registers (its trace ID) that are not those of the capture.
  for (const TraceSource& source : snapshot.sources) {
    auto decoded = summary.by_id.find(source.trace_id);
    // A source without an entry gave no element at all, for instance because it was not selected,
    // and is passed over. The warning is for one that gave elements but no range.
    if (decoded == summary.by_id.end() || decoded->second.ranges > 0) continue;
    Warn(
        "{}: source {} (trace ID {:#x}) gave no instructions; was its core traced, and are its "
        "registers those of the capture?",
        snapshot.dir, source.name, source.trace_id);
  }
  for (const auto& [id, per] : summary.by_id) {
    // Positions are capped while the count is not: 20 addresses print as 8 positions and ", ...".
    if (per.no_access == 0) continue;
    Warn(
        "{}: trace ID {:#x}: the memory images hold no code at {} of its addresses (at buffer "
        "byte {}{}); those instructions are not traced",
        snapshot.dir, id, per.no_access, fmt::join(per.no_access_positions, ", "),
        per.no_access > per.no_access_positions.size() ? ", ..." : "");
  }
  if (summary.errors > 0) {
    Warn("{}: {} in the trace; the decoder went on from the next synchronisation: {}{}",
         snapshot.dir, Counted(summary.errors, "decode error"),
         fmt::join(summary.error_messages, "; "),
         summary.errors > summary.error_messages.size() ? "; ..." : "");
  }
  for (const std::string& note : summary.notes) Warn("{}", note);
}

}  // namespace qv::cli
