#include "exporters/exporter.h"

namespace qv::cli {
namespace {

constexpr ExporterKind kExporters[] = {
    {"--vcd", "a Value Change Dump (the only export format)", MakeVcdExporter},
};

}  // namespace

std::span<const ExporterKind> Exporters() {
  return kExporters;
}

}  // namespace qv::cli
