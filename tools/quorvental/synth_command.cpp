// synth: the synthetic trace of a plausible program, as a probe delivers it.
#include <fstream>

#include "cli.h"
#include "synth/program.h"

namespace qv::cli {

int RunSynth(const SynthOptions& options) {
  // options.format must already be a name that ParseFormat accepts, since the result is
  // dereferenced untested; the cast relies on its number meaning the same in synth::TraceFormat.
  auto format = static_cast<synth::TraceFormat>(*ParseFormat(options.format));
  synth::ProgramTrace trace =
      synth::GenerateProgram(format, static_cast<size_t>(options.records), options.seed);
  std::ofstream out(options.output, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(trace.input.data()),
            static_cast<std::streamsize>(trace.input.size()));
  // Closing flushes what is still buffered, so the test below sees a late write error too; a
  // failed open or write has already left the stream in a failed state.
  out.close();
  if (!out) return Fail("{}: cannot write the file", options.output);

  const synth::ProgramStats& s = trace.stats;
  fmt::print(
      "{}: {} trace of {} records in {} bytes ({} steps, {} short and {} long branches, "
      "{} absolute jumps, {} mapped, {} fillers)\n",
      options.output, options.format, trace.values.size(), trace.input.size(), s.steps,
      s.short_branches, s.long_branches, s.absolute_jumps, s.mapped, s.fillers);
  return kExitOk;
}

}  // namespace qv::cli
