// synth: the synthetic trace of a plausible program, as a probe delivers it.
#include <fmt/core.h>

#include <string_view>

#include "commands/command.h"
#include "outputs/output_file.h"
#include "synth/program.h"
#include "util/formats.h"
#include "util/option_checks.h"
#include "util/report.h"

namespace qv::cli {
namespace {

struct SynthOptions {
  std::string format;
  std::string output;
  // Defaults hold when the option is absent, so runs without --seed all pass the generator seed 1.
  uint64_t records = 1000;
  uint64_t seed = 1;
};

int RunSynth(const SynthOptions& options) {
  // Dereferenced unchecked: FormatValidator in SetUpSynth has to refuse, while parsing, any name
  // ParseFormat does not know.
  auto format = static_cast<synth::TraceFormat>(*ParseFormat(options.format));
  synth::ProgramTrace trace =
      synth::GenerateProgram(format, static_cast<size_t>(options.records), options.seed);
  OutputFile out;
  std::string error;
  if (!out.Open(options.output, {}, &error)) return Fail("{}", error);
  // The view copies nothing, so `trace` must stay alive here; the explicit size keeps zero bytes
  // in the data.
  out.Write(
      std::string_view(reinterpret_cast<const char*>(trace.input.data()), trace.input.size()));
  // The summary is printed only after Commit succeeds; a failure ends with Fail's status.
  if (!out.Commit(&error)) return Fail("{}", error);

  const synth::ProgramStats& s = trace.stats;
  fmt::print(
      "{}: {} trace of {} records in {} bytes ({} steps, {} short and {} long branches, "
      "{} absolute jumps, {} mapped, {} fillers)\n",
      options.output, options.format, trace.values.size(), trace.input.size(), s.steps,
      s.short_branches, s.long_branches, s.absolute_jumps, s.mapped, s.fillers);
  return kExitOk;
}

}  // namespace

CommandRun SetUpSynth(CLI::App& c) {
  // CLI11 keeps references to these fields, and the returned lambda shares ownership, so they
  // outlive this function.
  auto o = std::make_shared<SynthOptions>();
  c.description("Write the synthetic trace of a plausible program.");
  c.add_option("--format", o->format, "format of the trace")
      ->required()
      ->check(FormatValidator(true));
  c.add_option("-o,--output", o->output, "file to write")->required();
  // The upper bound of 100000000 fits a 32-bit size_t, so RunSynth's cast loses nothing.
  c.add_option("--records", o->records, "records the trace decodes to (default 1000)")
      ->transform(WholeNumber("a record count", 1, 100000000));
  c.add_option("--seed", o->seed, "seed of the generator (default 1)")
      ->transform(WholeNumber("a seed", 0, UINT64_MAX));
  return [o] { return RunSynth(*o); };
}

}  // namespace qv::cli
