// The capture engine of capture, top and serve: the options of a capture,
// RunCapture, and a watch that looks at the capture while it runs.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_CAPTURE_CAPTURE_RUN_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_CAPTURE_CAPTURE_RUN_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "sources/source.h"

namespace qv::cli {

// The longest --duration, in seconds: a year, far below where the end's time
// point would overflow the clock.
constexpr double kLongestDuration = 366 * 86400.0;

// What a capture is asked to do; capture, top and serve declare the options
// they share through AddCaptureOptions (capture/capture_options.h).
struct CaptureOptions {
  std::string output;
  std::string format = "auto";  // or a format name or code
  uint32_t record_size = 13;
  bool record_size_given = false;
  bool new_file = false;
  // The output is a file of the subcommand's own, removed once it ends
  // unless kept (and holding records then): the closing message names it only
  // when it stays.
  bool temporary_output = false;
  bool temporary_kept = false;
  bool force = false;
  bool quiet = false;
  bool paced = false;
  std::optional<double> duration;  // seconds
  std::optional<uint64_t> max_bytes;
  uint32_t baud = 0;  // 0: the serial port's own speed
  std::string input = "-";
  bool input_named = false;
};

// What a subcommand does while the capture it started runs, on the
// command's own thread. A watched capture shows no progress line.
class CaptureWatch {
 public:
  virtual ~CaptureWatch() = default;
  // Every byte the capture takes from its source, on the capture's worker
  // thread.
  virtual void Taken(const uint8_t* /*data*/, size_t /*size*/) {}
  // While the capture waits for its input's first unit, before it touches the
  // file (and before Started), at every look; true ends the wait, as Ctrl-C
  // does.
  virtual bool Waiting() { return false; }
  // The capture has started; the file held `records_before` records.
  virtual void Started(uint64_t records_before) = 0;
  // At every look at the running capture (every few milliseconds); true
  // ends the input, as Ctrl-C does.
  virtual bool Look() = 0;
  // The capture has ended, its header final (or the input ended before its
  // first unit, the file untouched), before the command reports on it;
  // `stopped`: the command ended the input, not the source.
  virtual void Ended(const CaptureSource& source, bool stopped) = 0;
};

// Runs the capture the options ask for; gives the exit status after
// reporting, as the capture subcommand does.
int RunCapture(const CaptureOptions& options, CaptureWatch* watch = nullptr);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_CAPTURE_CAPTURE_RUN_H_
