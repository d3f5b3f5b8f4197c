#include "capture/capture_options.h"

#include <quorvental/quorvental_c.h>

#include "util/option_checks.h"

namespace qv::cli {

void AddCaptureOptions(CLI::App& command, CaptureOptions& options, const std::string& input) {
  command
      .add_option("--format", options.format,
                  "format of " + input +
                      "; auto (the default) tells serial or packet from its first bytes, and "
                      "captures raw when neither fits")
      ->check(FormatValidator(false, true));
  CaptureOptions* bound = &options;  // lives as long as the subcommand's run, which owns it
  command
      .add_option("--record-size", options.record_size,
                  "bytes per record of a raw capture (default 13)")
      ->transform(WholeNumber("a record size", 1, QV_LIMIT_RECORD_SIZE))
      ->each([bound](const std::string&) { bound->record_size_given = true; });
  command.add_flag("--new", options.new_file, "start a new file instead of appending to it");
  command.add_flag("--force", options.force,
                   "append all the same to a capture file of another format or record size, or "
                   "one whose header does not count its length");
  command
      .add_option("--baud", options.baud,
                  "speed of a serial port input (default: as the port is set)")
      ->transform(WholeNumber("a baud rate", 1, 0xFFFFFFFF));
}

}  // namespace qv::cli
