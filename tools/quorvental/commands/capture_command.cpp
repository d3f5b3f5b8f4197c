// capture: the options of a capture into a file; the capture engine
// (capture/capture_run.h) runs it.

#include <cstdint>
#include <memory>

#include "capture/capture_options.h"
#include "capture/capture_run.h"
#include "commands/command.h"
#include "util/option_checks.h"

namespace qv::cli {

// The command line sets up every subcommand before it parses anything, so this runs even when
// another one is named: it may only declare options, and the capture itself belongs in the
// returned run.
CommandRun SetUpCapture(CLI::App& c) {
  // CLI11 holds references to these fields and writes them during the parse, after this function
  // has returned. The returned run shares ownership, which keeps them alive until then.
  auto o = std::make_shared<CaptureOptions>();
  c.description(
      "Capture INPUT (a file, a named pipe, standard input, tcp://HOST:PORT or a serial port) "
      "into a capture file.");
  c.add_option("-o,--output", o->output, "capture file to write")->required();
  AddCaptureOptions(c, *o, "the input");
  c.add_flag("-q,--quiet", o->quiet, "no progress and no summary");
  c.add_flag("--paced", o->paced,
             "pause 20 ms after every read, as a live source may want (by default the capture "
             "reads again at once while the input has data)");
  // The transform works on the typed text, before CLI11 converts it into the field.
  c.add_option("--duration", o->duration,
               "end the capture after SECONDS, even if the input is silent")
      ->transform(FiniteNumber("a duration in seconds", 0, kLongestDuration, true))
      ->type_name("SECONDS");
  c.add_option("--max-bytes", o->max_bytes, "end the capture after N bytes of input (whole units)")
      ->transform(WholeNumber("a byte count", 1, UINT64_MAX))
      ->type_name("N");
  CLI::Option* input = c.add_option(
      "INPUT", o->input,
      "input to read: a file, a named pipe, tcp://HOST:PORT (read until the peer closes), a "
      "serial port (/dev/tty..., COMn), or - or nothing for standard input");
  c.footer(
      "Ctrl-C, SIGTERM or SIGHUP (Ctrl-Break or closing the console on Windows) ends the input: "
      "what was read goes into the file, its header is final, and the exit status is 0. A second "
      "one ends the command at once. The file is written only once the input has given a whole "
      "unit: a capture that reads none leaves it as it was, and makes none. The exit status is 1 "
      "when reading the input or writing the "
      "file failed.");
  return [o, input] {
    // The count is known only after the parse, so it is read here and not during set-up. `input`
    // belongs to the app, which must therefore outlive this call.
    o->input_named = input->count() > 0;
    return RunCapture(*o);
  };
}

}  // namespace qv::cli
