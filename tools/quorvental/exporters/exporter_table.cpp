/*
 * Lists the exporters as a constant table, each entry pairing an option and its help text with the
 * function that makes the exporter, and hands the table out as a span.
 */
#include "exporters/exporter.h"

namespace qv::cli {
namespace {

constexpr ExporterKind kExporters[] = {
    {"--vcd", "a Value Change Dump", MakeVcdExporter},
    {"--callgrind",
     "a callgrind profile (for callgrind_annotate, KCacheGrind): records per function and "
     "source line of --elf, and the calls rebuilt from its code with their inclusive cost",
     MakeCallgrindExporter, true, true},
    {"--folded",
     "folded stacks (for flamegraph.pl, speedscope, inferno): the calls rebuilt from --elf's "
     "code, one line per stack with its instructions",
     MakeFoldedExporter, false, true},
    {"--trace-events",
     "Trace Event JSON (for Perfetto, chrome://tracing): one slice per call rebuilt from "
     "--elf's code, on one track, timestamps in records (--rate for time)",
     MakeTraceEventsExporter, false, true},
};

}  // namespace

std::span<const ExporterKind> Exporters() {
  // The span refers to static storage, so callers may keep it for the program's life.
  return kExporters;
}

}  // namespace qv::cli
