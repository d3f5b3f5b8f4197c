// What top shows of a live profile, as lines of text: the header, then the
// rows, cut to the lines and columns there are. The terminal screen, the
// plain text of a pipe and the final header all come from here.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_LIVE_TOP_VIEW_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_LIVE_TOP_VIEW_H_

#include <cstddef>
#include <string>
#include <vector>

#include "live/live_profile.h"
#include "symbols/symbolizer.h"

namespace qv::cli {

struct TopStatus {
  std::string source;
  double elapsed = 0;  // seconds of the run
  double rate = 0;     // records per second over the last interval
  uint64_t total = 0;  // records of the run
  std::string state;   // running, stopped, ended or failed
  std::string why;     // what stopped, ended or failed it
  std::string note;    // what the user should know now (paused, a warning)
};

struct TopView {
  const Symbolizer* program = nullptr;
  double min_share = 0;    // percent of the interval or of the run a row needs
  bool by_run = false;     // sorted by the run's records, not the interval's
  bool inclusive = false;  // the rows count the records of their calls too
  bool keys = true;        // the keys are read, and named on the screen
  // What the rows count and what they are, when not records of functions or ranges.
  const char* counted = "records";
  const char* rows_are = nullptr;
};

// top: the interval that just closed, and the run so far; one a line in a stream.
struct IntervalReport {
  const TopStatus& status;
  const LiveCounts& profile;
  const TopView& view;
  bool lines;  // rows by source line
  size_t columns;
};

std::string HeaderLine(const TopStatus& status);
// The row's label, or its function, "file:line function", or range.
std::string RowName(const LiveRow& row, const Symbolizer* program);
// The rows that reach the cut-off in the interval or the run, and the sum
// of those that do not (for rows that part the records, not inclusive ones).
struct ShownRows {
  std::vector<LiveRow> rows;
  size_t hidden = 0;  // rows under the cut-off
  LiveRow other;      // their records, in the interval and the run
};
ShownRows RowsShown(const LiveCounts& profile, const TopView& view);
// The lines for `height` lines of `width` columns: the header, a line of
// keys and notes, the table's head and as many rows as fit, and a row of
// the others under the cut-off; a terminal too small for a useful table gets
// the header and a note saying so, wrapped over the lines there are.
std::vector<std::string> ScreenLines(const TopStatus& status, const LiveCounts& profile,
                                     const TopView& view, size_t height, size_t width);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_LIVE_TOP_VIEW_H_
