// The options that choose how an analysis subcommand reads a capture's bytes:
// --trace itm decodes them as ITM/DWT packets, and --tpiu ID takes source ID
// out of TPIU frames first; --trace etm --snapshot DIR decodes the ETM/PTM
// trace of a snapshot directory, --id N one source of it.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_ITM_ITM_OPTIONS_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_ITM_ITM_OPTIONS_H_

#include <CLI/CLI.hpp>

#include <optional>
#include <string>

#include "itm/itm_input.h"

namespace qv::cli {

struct TraceOptions {
  std::string trace;  // "itm", or empty: the capture's records as they are
  std::optional<int> tpiu;
  std::string snapshot;   // with --trace etm
  std::optional<int> id;  // with --trace etm: the one trace ID to decode
  bool itm() const { return trace == "itm"; }
  bool etm() const { return trace == "etm"; }
  ItmSource Source(const std::string& file) const;
};

// Adds --trace and --tpiu to `app`; with `itm_only` (a subcommand that reads
// nothing else), --tpiu alone is enough; `with_etm` (a subcommand that reads
// ETM snapshots) adds etm to the kinds, with --snapshot and --id.
void AddTraceOptions(CLI::App& app, TraceOptions* options, bool itm_only = false,
                     bool with_etm = false);

// Says on standard error what the decoder could not read: the errors with
// their positions, the bytes skipped after them; and a TPIU source that sent
// nothing, with the sources that did.
void WarnOfItmSummary(const ItmSource& source, const ItmSummary& summary);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_ITM_ITM_OPTIONS_H_
