// Text: columns for a reader on a terminal.
#include <fmt/format.h>

#include <algorithm>

#include "outputs/output_table.h"
#include "util/formats.h"
#include "util/report.h"

namespace qv::cli {
namespace {

// A decoded record's columns, then the function+0xOFFSET of its value last,
// so that names of any length keep the columns aligned.
class TextRecords : public RecordWriter {
 public:
  using RecordWriter::RecordWriter;

  // The headings repeat the widths that Decoded and Raw print. "extra" is followed by seven spaces
  // because its values take ten characters (0x and eight digits) and a gap of two.
  void Begin(std::string* out) override {
    *out += columns_.decoded ? fmt::format("{:>10}  {:<10}  {:>4}  {}\n", "index", "value", "kind",
                                           columns_.symbol ? "extra       function" : "extra")
                             : fmt::format("{:>10}  {}\n", "index", "bytes");
  }

  void Decoded(const DecodedRecord& d, std::string* out) override {
    // The inserter keeps no position, only the string, so writes through it and direct appends to
    // `*out` can be mixed and land in order.
    auto to = std::back_inserter(*out);
    const TraceRecordFields& r = d.fields;
    fmt::format_to(to, "{:>10}  0x{:08X}  {:>4}  0x{:08X}", d.index, r.value, r.kind, r.extra);
    if (d.symbol) fmt::format_to(to, "  {}", *d.symbol);
    if (columns_.line) fmt::format_to(to, "  {}", d.line.value_or(""));
    *out += '\n';
  }

  // `record` must point to at least record_size bytes. Two bytes 0x0A and 0xFF come out as "0a
  // ff".
  void Raw(uint64_t index, const uint8_t* record, std::string* out) override {
    auto to = std::back_inserter(*out);
    fmt::format_to(to, "{:>10}  ", index);
    for (uint32_t i = 0; i < columns_.record_size; ++i) {
      fmt::format_to(to, "{}{:02x}", i == 0 ? "" : " ", record[i]);
    }
    *out += '\n';
  }

  // Each line is complete when written, so there is nothing to close.
  void End(std::string*) override {}
};

// `text` cut to `width` characters, marked with "..." where it was cut.
std::string Fit(const std::string& text, size_t width) {
  if (text.size() <= width) return text;
  // With three characters or fewer the dots would leave no room for text, so it is cut without
  // them. At width 8, "main_loop" becomes "main_...".
  if (width <= 3) return text.substr(0, width);
  return text.substr(0, width - 3) + "...";
}

// `text` cut to its last `width` characters, marked with "..." where it was cut:
// a source line's file and number keep their end, which tells them apart.
std::string FitEnd(const std::string& text, size_t width) {
  if (text.size() <= width) return text;
  // The same limit as in Fit, but keeping the tail. At width 10, "src/main.c:120" becomes
  // "...n.c:120".
  if (width <= 3) return text.substr(text.size() - width);
  return "..." + text.substr(text.size() - (width - 3));
}

// Two lines: the capture, then what the rows count in.
std::vector<std::string> Describe(const HitReport& r) {
  const HitCounter& profile = r.counter;
  std::string capture = fmt::format("{}: {}, format {}", r.file, Counted(profile.total(), "record"),
                                    FormatName(r.format));
  std::string ranges =
      fmt::format("{} of {} bytes", Counted(profile.ranges(), "range"), r.range_size);
  // Without a program the rows are address ranges only, so the second line counts just those.
  if (!r.program) return {capture, ranges};
  std::string what = fmt::format("{} of {}", Counted(profile.functions(), "function"), *r.program);
  // With a program, ranges are left for records that no function holds; the clause is dropped when
  // there are none.
  if (profile.ranges() > 0) what += ", " + ranges + " outside them";
  return {capture, what};
}

}  // namespace

std::unique_ptr<RecordWriter> MakeTextRecords(const RecordColumns& columns) {
  return std::make_unique<TextRecords>(columns);
}

std::string TextHeader(const HeaderReport& report) {
  const CaptureFile& file = report.file;
  std::string text;
  auto out = std::back_inserter(text);
  fmt::format_to(out, "{:<12} {}\n", "file", file.path);
  fmt::format_to(out, "{:<12} {} bytes\n", "length", file.length);
  // A file without a header still gets its length, record count and verdict below; only the
  // header's own fields are left out.
  if (file.has_header) {
    const qv_file_header& h = file.header;
    fmt::format_to(out, "{:<12} {} ({})\n", "format", h.format, FormatName(h.format));
    fmt::format_to(out, "{:<12} {}\n", "totalLength", h.totalLength);
    fmt::format_to(out, "{:<12} {}\n", "recordSize", h.recordSize);
    fmt::format_to(out, "{:<12} {}\n", "recordCount", h.recordCount);
    fmt::format_to(out, "{:<12} {}\n", "first", h.first);
    fmt::format_to(out, "{:<12} {}\n", "last", h.last);
    fmt::format_to(out, "{:<12} {}\n", "status", h.status);
    fmt::format_to(out, "{:<12} 0x{:08X}\n", "marker", h.marker);
  }
  fmt::format_to(out, "{:<12} {}\n", "on file", Counted(file.extent, "whole record"));
  // QV_FILE_FINISHED is the one verdict called consistent; the reason on the next line explains
  // whichever was reached.
  fmt::format_to(out, "{:<12} {} ({})\n", "verdict", VerdictName(file.verdict),
                 file.verdict == QV_FILE_FINISHED ? "consistent" : "not consistent");
  fmt::format_to(out, "  {}\n", file.reason);
  for (const std::string& note : report.notes) fmt::format_to(out, "  note: {}\n", note);
  return text;
}

std::string TextHits(const HitReport& r) {
  const HitCounter& profile = r.counter;
  uint64_t highest = 0;
  // A row's `end` is one past its last address, so the last address itself is what must fit and
  // what is printed.
  for (const HitRow& row : r.rows) highest = std::max(highest, row.end - 1);
  // One digit count serves the whole table, so that the ranges line up: eight, or more when the
  // highest address needs it. With no rows it stays at eight.
  size_t digits = std::max<size_t>(8, fmt::format("{:X}", highest).size());
  // Two addresses, each with its "0x", and the dash between them: eight digits give 2 * 10 + 1 =
  // 21.
  size_t range_width = 2 * (digits + 2) + 1;
  std::string text;
  for (const std::string& line : Describe(r)) text += Fit(line, r.columns) + '\n';
  auto out = std::back_inserter(text);
  fmt::format_to(out, "{:>10}  {:>7}  {}\n", "records", "share",
                 r.program ? fmt::format("{:<{}}  function", "range", range_width) : "range");
  // The function's name takes what is left of the line.
  size_t used = 10 + 2 + 7 + 2 + range_width + 2;
  // Comparing before subtracting keeps the unsigned difference from wrapping on a narrow terminal.
  // With eight digits `used` is 44, so 80 columns leave 36 for the name, and 52 or fewer leave the
  // minimum of 8.
  size_t name_width = r.columns > used + 8 ? r.columns - used : 8;
  for (const HitRow& row : r.rows) {
    // Shares are of all the records counted, not of the rows shown, so --top does not change them.
    fmt::format_to(out, "{:>10}  {:>6.2f}%  0x{:0{}X}-0x{:0{}X}", row.hits,
                   100 * Share(row.hits, profile.total()), row.start, digits, row.end - 1, digits);
    if (r.program) fmt::format_to(out, "  {}", Fit(r.FunctionOf(row), name_width));
    text += '\n';
  }
  // The left-out rows are summed in the same two columns, so their records and share can be read
  // along with the rows above.
  if (r.hidden_rows > 0) {
    fmt::format_to(out, "{:>10}  {:>6.2f}%  in {} more {} (--top 0 shows them all)\n",
                   r.hidden_records, 100 * Share(r.hidden_records, profile.total()), r.hidden_rows,
                   r.hidden_rows == 1 ? "row" : "rows");
  }
  return text;
}

// The columns are as wide as their widest rows; on a terminal too narrow
// for both, the line and the function share what is left of it.
std::string TextLineHits(const LineHitReport& r) {
  const SourceProfile& profile = r.hits.profile;
  // The program must have a line table, since it is dereferenced here.
  const LineTable& lines = *r.hits.program->lines();
  // `shown` must not exceed the number of rows. The descriptions are kept because they are needed
  // twice, to measure the column and to print it.
  std::vector<std::string> described(r.shown);
  // The starting widths are those of the headings "line" and "function".
  size_t line_width = 4, name_max = 8;
  for (size_t i = 0; i < r.shown; ++i) {
    described[i] = lines.Describe(r.rows[i].line);
    line_width = std::max(line_width, described[i].size());
    name_max = std::max(name_max, r.FunctionOf(r.rows[i]).size());
  }
  // The records and share columns with their gaps, and the gap before the function: 23 in all,
  // which leaves 57 of 80 columns for the two texts.
  size_t used = 10 + 2 + 7 + 2 + 2;
  size_t left = r.columns > used + 16 ? r.columns - used : 16;
  // Only the line column is narrowed here, to half of the space at most; a shorter one keeps its
  // width and the function gets the rest. With 57 left, a line of 40 and a name of 30 do not fit,
  // so the line gets 28 and the name 29.
  if (line_width + name_max > left)
    line_width = std::min(line_width, std::max<size_t>(left / 2, 8));
  size_t name_width = left > line_width + 8 ? left - line_width : 8;
  std::string text =
      Fit(fmt::format("{}: {} records; {} lines of {} ran, {} records at no line", r.file,
                      profile.total, r.rows.size(), r.program, profile.without_line),
          r.columns) +
      '\n';
  auto out = std::back_inserter(text);
  fmt::format_to(out, "{:>10}  {:>7}  {:<{}}  function\n", "records", "share", "line", line_width);
  for (size_t i = 0; i < r.shown; ++i) {
    fmt::format_to(out, "{:>10}  {:>6.2f}%  {:<{}}  {}\n", r.rows[i].records,
                   100 * Share(r.rows[i].records, profile.total), FitEnd(described[i], line_width),
                   line_width, Fit(r.FunctionOf(r.rows[i]), name_width));
  }
  // Only the number of lines left out is given, not their records, so "..." stands in the records
  // column.
  if (r.shown < r.rows.size()) {
    text += Fit(fmt::format("{:>10}  in {} more lines (--top 0 shows them all)", "...",
                            r.rows.size() - r.shown),
                r.columns) +
            '\n';
  }
  return text;
}

std::string TextCalls(const CallsReport& r) {
  const CallReportSubject& s = r.subject;
  const ProgramCode& code = r.code;
  std::string kind = s.trace.described;
  // Instructions are counted in the heading only for a trace whose records leave code between them
  // to be walked.
  if (s.trace.walks_between)
    kind += fmt::format(", {} walked", Counted(s.total.instructions, "instruction"));
  std::string text = fmt::format("{}: {}, {}; costs in instructions\n", s.file,
                                 Counted(s.total.records, "record"), kind);
  auto out = std::back_inserter(text);
  fmt::format_to(out, "{:>10}  {:>12}  {:>7}  {:>12}  {:>7}  function\n", "calls", "self", "share",
                 "inclusive", "share");
  uint64_t total = ShownCost(s.total);
  // An empty profile gives 0 instead of dividing by zero. Inclusive costs contain those of the
  // callees, so the inclusive shares of several rows can add up to more than 100%.
  auto percent = [total](uint64_t part) {
    return total == 0 ? 0 : 100.0 * static_cast<double>(part) / static_cast<double>(total);
  };
  // The columns before the name take 58 characters, so 80 columns leave 22. The width is never
  // below 8, which is why `fit` can take 3 off it without a test.
  size_t name_width = r.columns > 66 ? r.columns - 58 : 8;
  auto fit = [&](const std::string& name) {
    return name.size() <= name_width ? name : name.substr(0, name_width - 3) + "...";
  };
  // The ranking holds node numbers, which index the profile's nodes and name them through `code`
  // alike.
  for (uint32_t n : r.ranking.shown) {
    const NodeCalls& c = r.profile.nodes()[n];
    fmt::format_to(out, "{:>10}  {:>12}  {:>6.2f}%  {:>12}  {:>6.2f}%  {}\n", c.calls,
                   ShownCost(c.self), percent(ShownCost(c.self)), ShownCost(c.inclusive),
                   percent(ShownCost(c.inclusive)), fit(code.NodeName(n)));
  }
  text += "\nCallers and callees (calls, and the inclusive cost of those calls):\n";
  // `node` is the other end of the link, the caller or the callee. Names are printed whole here,
  // as they come last and no column follows.
  auto link_line = [&](const char* how, uint32_t node, const CallLink& link) {
    fmt::format_to(out, "  {:<9}  {:>10}  {:>12}  {}{}\n", how, link.calls,
                   ShownCost(link.inclusive), code.NodeName(node),
                   link.tail_calls > 0 ? fmt::format(" ({} by tail call)", link.tail_calls) : "");
  };
  for (uint32_t n : r.ranking.shown) {
    fmt::format_to(out, "{}\n", code.NodeName(n));
    // A node without callers may have no entry, so it is looked up with find; its block then shows
    // only its callees, or just its name.
    if (auto at = r.ranking.callers.find(n); at != r.ranking.callers.end()) {
      for (const auto& [caller, link] : at->second) link_line("called by", caller, link);
    }
    if (auto at = r.ranking.callees.find(n); at != r.ranking.callees.end()) {
      for (const auto& [callee, link] : at->second) link_line("calls", callee, link);
    }
  }
  return text;
}

// The lines of the screen, all of them, and a blank line after.
std::string TextInterval(const IntervalReport& r) {
  std::string text;
  // The number of lines is left unlimited, but their width still follows the terminal.
  for (const std::string& line : ScreenLines(r.status, r.profile, r.view, SIZE_MAX, r.columns)) {
    text += line + '\n';
  }
  return text + '\n';
}

namespace {

// The source lines of the function's own file, each with its records,
// "..." where lines without code lie between.
void WriteAnnotatedSource(const AnnotateReport& r, std::string* text) {
  // Leaves out the heading too, so that a function whose lines are all in other files shows no
  // empty table.
  if (r.source.empty()) return;
  auto out = std::back_inserter(*text);
  fmt::format_to(out, "{}\n{:>10}  {:>7}  {:>5}  source\n", r.file, "records", "share", "line");
  for (const AnnotatedLine& line : r.source) {
    if (line.after_gap) fmt::format_to(out, "{:>10}  {:>7}  {:>5}\n", "", "", "...");
    fmt::format_to(out, "{:>10}  {:>6.2f}%  {:>5}  {}\n", line.records,
                   100 * Share(line.records, r.records), line.number, line.source);
  }
}

}  // namespace

std::string TextAnnotate(const AnnotateReport& r) {
  // `last` is already the function's last address, so it is printed as it is, unlike the `end` of
  // the ranges below.
  std::string text = fmt::format("{} (0x{:X}-0x{:X}): {} of {} records\n", r.function, r.start,
                                 r.last, r.records, r.total);
  auto out = std::back_inserter(text);
  // At most one of these two branches runs. When no record fell on a line, neither does, and the
  // count at no line tells the rest.
  if (r.has_lines && r.source_read) WriteAnnotatedSource(r, &text);
  if (r.has_lines && !r.source_read) {
    fmt::format_to(out, "(the source {} is not readable{}; the lines' addresses instead)\n", r.file,
                   r.looked_in_source_dir ? " there or in --source-dir" : "");
  }
  // These rows come after either branch: lines of other files below the source, or all the lines
  // when the source could not be read.
  if (!r.rest.empty())
    fmt::format_to(out, "{:>10}  {:>7}  {}  addresses\n", "records", "share", "line");
  for (const AddressedLine& line : r.rest) {
    std::vector<std::string> ranges;
    // One line's code may lie in several pieces, each listed with its last address included: a
    // range from 0x100 to an `end` of 0x108 prints as 0x100-0x107.
    for (const LineRange& range : line.ranges)
      ranges.push_back(fmt::format("0x{:X}-0x{:X}", range.start, range.end - 1));
    fmt::format_to(out, "{:>10}  {:>6.2f}%  {}  {}\n", line.records,
                   100 * Share(line.records, r.records), line.line, fmt::join(ranges, ", "));
  }
  // Accounts for the function's records that no row above includes; the share is again of the
  // function's records, not of the capture's.
  if (r.at_no_line > 0) {
    fmt::format_to(out, "{:>10}  {:>6.2f}%  at no line\n", r.at_no_line,
                   100 * Share(r.at_no_line, r.records));
  }
  return text;
}

}  // namespace qv::cli
