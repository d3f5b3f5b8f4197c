/*
 * Ties each export flag to its help text and factory function; Exporters returns a view of this
 * constant array, not a copy.
 */
#include "exporters/exporter.h"

namespace qv::cli {
namespace {

constexpr ExporterKind kExporters[] = {
    {"--vcd", "a Value Change Dump", MakeVcdExporter},
    {"--callgrind",
     "a callgrind profile (for callgrind_annotate, KCacheGrind): records per function and "
     "source line of --elf, as self cost",
     MakeCallgrindExporter, true},
};

}  // namespace

std::span<const ExporterKind> Exporters() {
  return kExporters;
}

}  // namespace qv::cli
