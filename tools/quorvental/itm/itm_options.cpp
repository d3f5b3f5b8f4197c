/*
 * Defines the command-line options for reading a capture as a trace, turns the parsed values into
 * an ItmSource, and warns of what the decoding could not use. The options write straight into the
 * caller's TraceOptions, which must therefore outlive the parsing. Source belongs after the parse,
 * WarnOfItmSummary after the decoding.
 */
#include "itm/itm_options.h"

#include <fmt/format.h>

#include "util/option_checks.h"
#include "util/report.h"

namespace qv::cli {

ItmSource TraceOptions::Source(const std::string& file) const {
  ItmSource source{file, std::nullopt};
  // The cast loses nothing for a parsed value, as --tpiu takes 126 at most.
  if (tpiu) source.tpiu = static_cast<uint8_t>(*tpiu);
  return source;
}

namespace {

// --snapshot and --id, which ETM needs.
void AddEtmOptions(CLI::App& app, CLI::Option* trace, TraceOptions* options) {
  // needs() makes either option without --trace a parse error; this is why --trace has to be added
  // first.
  app.add_option("--snapshot", options->snapshot,
                 "with --trace etm: the snapshot directory (snapshot.ini, the device files, "
                 "trace.ini) that names the trace buffers, sources and memory images")
      ->check(CLI::ExistingDirectory)
      ->needs(trace);
  app.add_option("--id", options->id,
                 "with --trace etm: decode only the source with this trace ID (without it, "
                 "every source of the snapshot)")
      ->transform(WholeNumber("a trace ID", 1, 0x6F))
      ->needs(trace);
}

}  // namespace

void AddTraceOptions(CLI::App& app, TraceOptions* options, bool itm_only, bool with_etm) {
  // Stays null with itm_only: there is then no --trace for --tpiu to depend on, and with_etm has
  // no effect.
  CLI::Option* trace = nullptr;
  if (!itm_only) {
    std::string kinds =
        "decode the capture's bytes as a trace of this kind: itm (ITM/DWT packets of an Arm "
        "core, from a raw capture or a plain byte file)";
    if (with_etm) {
      kinds +=
          ", etm (ETMv3, PTM or ETMv4 instruction trace of an OpenCSD snapshot directory, "
          "through OpenCSD: --snapshot)";
    }
    trace = app.add_option("--trace", options->trace, kinds)
                ->check(with_etm ? CLI::IsMember({"itm", "etm"}) : CLI::IsMember({"itm"}));
    if (with_etm) AddEtmOptions(app, trace, options);
  }
  CLI::Option* tpiu =
      app.add_option("--tpiu", options->tpiu,
                     "take trace source ID (1-126) out of TPIU frames first; without it the "
                     "bytes are ITM as they stand")
          ->transform(WholeNumber("a TPIU source ID", 1, kTpiuLargestId - 1));
  if (trace) tpiu->needs(trace);
  // With no --trace to parse, the kind is set here, so that itm() holds.
  if (itm_only) options->trace = "itm";
}

void WarnOfItmSummary(const ItmSource& source, const ItmSummary& summary) {
  if (summary.errors.count > 0) {
    std::string at;
    for (uint64_t p : summary.errors.positions)
      at += fmt::format("{}{}", at.empty() ? "" : ", ", p);
    // The count can exceed the positions kept: 5 errors with 3 positions print those three and
    // then ", ...".
    bool all = summary.errors.count <= summary.errors.positions.size();
    Warn("{}: {} in the ITM stream, at byte {}{}; {} skipped up to the next synchronisation",
         source.file, Counted(summary.errors.count, "decode error"), at, all ? "" : ", ...",
         Counted(summary.skipped, "byte"));
  }
  // The rest is for a TPIU source that gave no bytes although there was input; an empty input gets
  // no such warning.
  if (!source.tpiu || summary.input_bytes == 0 || summary.itm_bytes > 0) return;
  std::string sent;
  // The index is the source ID; ID 0 is left out of the list.
  for (size_t id = 1; id < summary.tpiu.bytes_by_id.size(); ++id) {
    if (summary.tpiu.bytes_by_id[id] == 0) continue;
    sent += fmt::format("{}{} ({})", sent.empty() ? "" : ", ", id,
                        Counted(summary.tpiu.bytes_by_id[id], "byte"));
  }
  Warn("{}: TPIU source {} sent nothing in {}; {}", source.file, *source.tpiu,
       Counted(summary.tpiu.frames, "frame"),
       sent.empty() ? "no source did" : "sources that did: " + sent);
}

}  // namespace qv::cli
