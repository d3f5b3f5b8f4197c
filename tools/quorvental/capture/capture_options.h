// The options of a capture that capture, top and serve declare alike, each
// once and with one default.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_CAPTURE_CAPTURE_OPTIONS_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_CAPTURE_CAPTURE_OPTIONS_H_

#include <CLI/CLI.hpp>

#include <string>

#include "capture/capture_run.h"

namespace qv::cli {

// Declares --format (default auto: the format told from the input's first
// bytes, raw when none fits), --record-size (default 13, for raw records),
// --new and --force (the remedies that a refused append names; by default a
// capture appends to a file that fits it) and --baud (default: as the port is
// set) into `options`. `input` names
// what --format is the format of, for the help: "the input", "a live source".
void AddCaptureOptions(CLI::App& command, CaptureOptions& options, const std::string& input);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_CAPTURE_CAPTURE_OPTIONS_H_
