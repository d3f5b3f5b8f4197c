#include "live/top_view.h"

#include <fmt/format.h>

#include "hits/hit_counter.h"
#include "lines/line_table.h"

namespace qv::cli {
namespace {

// Below this the table's head and one row do not fit.
constexpr size_t kTableLines = 4;
constexpr size_t kTableColumns = 24;

std::string Cut(std::string text, size_t width) {
  if (text.size() > width) text.resize(width);
  return text;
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
  std::string function = row.function ? program->function(*row.function).name : "";
  if (program != nullptr && program->lines() != nullptr) {
    if (!row.line) return "(no line)";
    std::string line = program->lines()->Describe(*row.line);
    return function.empty() ? line : line + "  " + function;
  }
  if (!function.empty()) return function;
  std::string range = fmt::format("0x{:08X}-0x{:08X}", row.start, row.end - 1);
  return program != nullptr ? "(no function) " + range : range;
}

std::vector<LiveRow> RowsShown(const LiveCounts& profile, const TopView& view) {
  std::vector<LiveRow> shown;
  for (const LiveRow& row : profile.Rows(view.by_run)) {
    double interval = 100 * Share(row.interval, profile.interval_records());
    double run = 100 * Share(row.run, profile.run_records());
    if (interval >= view.min_share || run >= view.min_share) shown.push_back(row);
  }
  return shown;
}

std::vector<std::string> ScreenLines(const TopStatus& status, const LiveCounts& profile,
                                     const TopView& view, size_t height, size_t width) {
  std::vector<std::string> lines{Cut(HeaderLine(status), width)};
  if (height < kTableLines || width < kTableColumns) {
    if (height >= 2) lines.push_back(Cut("terminal too small for the table", width));
    return lines;
  }
  std::string keys = fmt::format("{}sorted by {}{}", view.inclusive ? "inclusive shares, " : "",
                                 view.by_run ? "the run" : "the last interval",
                                 view.keys ? "; q quit  p pause  s sort  r reset" : "");
  lines.push_back(Cut(status.note.empty() ? keys : status.note + "; " + keys, width));
  lines.push_back(Cut(fmt::format("{:>7} {:>7} {:>10}  {}", "now", "run", "records",
                                  view.program != nullptr ? "function" : "range"),
                      width));
  std::vector<LiveRow> rows = RowsShown(profile, view);
  size_t room = height - lines.size();
  for (size_t i = 0; i < rows.size() && i < room; ++i) {
    const LiveRow& row = rows[i];
    lines.push_back(Cut(fmt::format("{:>6.2f}% {:>6.2f}% {:>10}  {}",
                                    100 * Share(row.interval, profile.interval_records()),
                                    100 * Share(row.run, profile.run_records()), row.interval,
                                    RowName(row, view.program)),
                        width));
  }
  if (rows.size() > room && room > 0) {
    lines.back() = Cut(fmt::format("... and {} more rows", rows.size() - room + 1), width);
  }
  return lines;
}

}  // namespace qv::cli
