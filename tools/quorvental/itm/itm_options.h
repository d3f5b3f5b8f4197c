// The options that choose how an analysis subcommand reads a capture's bytes:
// --trace itm decodes them as ITM/DWT packets, and --tpiu ID takes source ID
// out of TPIU frames first.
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
  bool itm() const { return trace == "itm"; }
  ItmSource Source(const std::string& file) const;
};

// Adds --trace and --tpiu to `app`; with `itm_only` (a subcommand that reads
// nothing else), --tpiu alone is enough.
void AddTraceOptions(CLI::App& app, TraceOptions* options, bool itm_only = false);

// Says on standard error what the decoder could not read: the errors with
// their positions, the bytes skipped after them; and a TPIU source that sent
// nothing, with the sources that did.
void WarnOfItmSummary(const ItmSource& source, const ItmSummary& summary);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_ITM_ITM_OPTIONS_H_
