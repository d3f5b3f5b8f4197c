/*
 * Formats the counts of a live profile as strings, and leaves it to the caller to put them on a
 * terminal or into a stream. ScreenLines stacks the header, a line of notes and keys, the table's
 * head and the rows. RowsShown picks the rows and sums up the rest, RowName labels each one, and
 * RowLine sets its numbers in the head's columns.
 */
#include "live/top_view.h"

#include <fmt/format.h>

#include <algorithm>

#include "hits/hit_counter.h"
#include "lines/line_table.h"
#include "util/report.h"

namespace qv::cli {
namespace {

// Below this the table's head and two rows do not fit, or a row's name has
// fewer than a dozen columns beside its numbers.
constexpr size_t kTableLines = 5;
// The numbers of a row take 28 columns (7 + 1 + 7 + 1 + 10 + 2), so 40 leave 12 for the name.
constexpr size_t kTableColumns = 40;

std::string Cut(std::string text, size_t width) {
  if (text.size() > width) text.resize(width);
  return text;
}

// `text` in lines of at most `width`, broken between words; at most `count`.
std::vector<std::string> Wrap(const std::string& text, size_t width, size_t count) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t at = 0; at < text.size();) {
    // After the last word find gives npos; min turns that into the text's end, and the step past
    // it ends the loop.
    size_t end = std::min(text.find(' ', at), text.size());
    std::string word = text.substr(at, end - at);
    at = end + 1;
    // The 1 is the space between words: at width 12, "terminal" and "too" make 8 + 1 + 3 = 12 and
    // share a line, and "small" starts the next.
    if (!line.empty() && line.size() + 1 + word.size() <= width) {
      line += ' ' + word;
      continue;
    }
    if (!line.empty()) lines.push_back(line);
    // A word wider than the line loses its tail instead of running on.
    line = Cut(word, width);
  }
  if (!line.empty()) lines.push_back(line);
  if (lines.size() > count) lines.resize(count);
  return lines;
}

// The two shares have different bases: the interval's records and the run's. The widths must match
// those of the table's head in ScreenLines.
std::string RowLine(uint64_t interval, uint64_t run, const LiveCounts& profile,
                    const std::string& name) {
  return fmt::format("{:>6.2f}% {:>6.2f}% {:>10}  {}",
                     100 * Share(interval, profile.interval_records()),
                     100 * Share(run, profile.run_records()), interval, name);
}

}  // namespace

std::string HeaderLine(const TopStatus& s) {
  std::string state = s.state;
  if (!s.why.empty()) state += " (" + s.why + ")";
  return fmt::format("{}  {:.0f} records/s  total {}  {:.1f} s  {}", s.source, s.rate, s.total,
                     s.elapsed, state);
}

std::string RowName(const LiveRow& row, const Symbolizer* program) {
  if (!row.label.empty()) return row.label;
  // A row with a function needs a program, which is not checked for null here.
  std::string function = row.function ? program->function(*row.function).name : "";
  if (program != nullptr && program->lines() != nullptr) {
    // With a line table, a row without a line gets this name even when its function is known.
    if (!row.line) return "(no line)";
    std::string line = program->lines()->Describe(*row.line);
    return function.empty() ? line : line + "  " + function;
  }
  if (!function.empty()) return function;
  // `end` is exclusive, so a range from 0x100 to 0x200 reads 0x00000100-0x000001FF.
  std::string range = fmt::format("0x{:08X}-0x{:08X}", row.start, row.end - 1);
  return program != nullptr ? "(no function) " + range : range;
}

ShownRows RowsShown(const LiveCounts& profile, const TopView& view) {
  ShownRows shown;
  for (const LiveRow& row : profile.Rows(view.by_run)) {
    double interval = 100 * Share(row.interval, profile.interval_records());
    double run = 100 * Share(row.run, profile.run_records());
    // One share is enough, so a row that is busy over the run stays in the table through an
    // interval in which it has no records.
    if (interval >= view.min_share || run >= view.min_share) {
      shown.rows.push_back(row);
    } else if (!view.inclusive) {
      ++shown.hidden;
      shown.other.interval += row.interval;
      shown.other.run += row.run;
    }
  }
  return shown;
}

std::vector<std::string> ScreenLines(const TopStatus& status, const LiveCounts& profile,
                                     const TopView& view, size_t height, size_t width) {
  std::vector<std::string> lines{Cut(HeaderLine(status), width)};
  if (height < kTableLines || width < kTableColumns) {
    std::string note = fmt::format("terminal too small for the table ({}x{} at least)",
                                   kTableColumns, kTableLines);
    // The header has one line already. Without the test, a height of 0 would wrap around to a huge
    // count.
    for (std::string& line : Wrap(note, width, height > 0 ? height - 1 : 0)) lines.push_back(line);
    return lines;
  }
  std::string keys = fmt::format("{}sorted by {}{}", view.inclusive ? "inclusive shares, " : "",
                                 view.by_run ? "the run" : "the last interval",
                                 view.keys ? "; q quit  p pause  s sort  r reset" : "");
  // The note goes first, so that a narrow screen cuts the keys and not the note.
  lines.push_back(Cut(status.note.empty() ? keys : status.note + "; " + keys, width));
  const char* rows_are = view.rows_are             ? view.rows_are
                         : view.program != nullptr ? "function"
                                                   : "range";
  lines.push_back(
      Cut(fmt::format("{:>7} {:>7} {:>10}  {}", "now", "run", view.counted, rows_are), width));
  ShownRows shown = RowsShown(profile, view);
  std::vector<std::string> rows;
  for (const LiveRow& row : shown.rows) {
    rows.push_back(RowLine(row.interval, row.run, profile, RowName(row, view.program)));
  }
  if (shown.hidden > 0) {
    rows.push_back(
        RowLine(shown.other.interval, shown.other.run, profile,
                fmt::format("({} under {}%)", Counted(shown.hidden, "other row"), view.min_share)));
  }
  // Three lines are in place and the height is at least kTableLines, so this cannot wrap and
  // leaves room for two rows or more.
  size_t room = height - lines.size();
  for (size_t i = 0; i < rows.size() && i < room; ++i) lines.push_back(Cut(rows[i], width));
  if (rows.size() > room && room > 0) {
    // The message takes the place of the last row that fitted, hence the + 1: of 10 rows with room
    // for 4, three stay and 7 are reported.
    lines.back() = Cut(fmt::format("... and {} more rows", rows.size() - room + 1), width);
  }
  return lines;
}

}  // namespace qv::cli
