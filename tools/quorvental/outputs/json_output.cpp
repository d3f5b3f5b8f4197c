// JSON, through the command's one JSON writer (util/json_text.h).
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "outputs/output_table.h"
#include "util/formats.h"
#include "util/json_text.h"

namespace qv::cli {
namespace {

// Both arms are wrapped because a conditional expression needs one type. Null keeps "no name
// found" apart from a name that is an empty string.
nlohmann::json NameOrNull(const std::optional<std::string>& name) {
  return name ? nlohmann::json(*name) : nlohmann::json(nullptr);
}

// An array with one object per record, a line each; a name column is null
// where no name was found.
class JsonRecords : public RecordWriter {
 public:
  using RecordWriter::RecordWriter;

  // Only the bracket: Row puts the line break in front of each record, so an array without records
  // stays on one line.
  void Begin(std::string* out) override { *out += "["; }

  void Decoded(const DecodedRecord& d, std::string* out) override {
    const TraceRecordFields& r = d.fields;
    // The braces make an object because each element is a pair that starts with a string.
    // nlohmann::json keeps keys sorted, so the order written here is not the order of the output.
    nlohmann::json row{
        {"index", d.index}, {"value", r.value}, {"kind", r.kind}, {"extra", r.extra}};
    // A column that was not asked for leaves its key out altogether; null means it was asked for
    // and no name was found.
    if (columns_.symbol) row["symbol"] = NameOrNull(d.symbol);
    if (columns_.line) row["line"] = NameOrNull(d.line);
    Row(row, out);
  }

  void Raw(uint64_t index, const uint8_t* record, std::string* out) override {
    std::string hex;
    // Reads exactly record_size bytes from `record`, which must hold that many. Each byte becomes
    // two lowercase digits, zero-padded, so 13 bytes make 26 characters and the byte 0x0a is "0a".
    for (uint32_t i = 0; i < columns_.record_size; ++i) {
      fmt::format_to(std::back_inserter(hex), "{:02x}", record[i]);
    }
    Row(nlohmann::json{{"index", index}, {"bytes", hex}}, out);
  }

  // Without records the text is "[]"; after at least one Row the bracket goes on a line of its
  // own.
  void End(std::string* out) override { *out += first_ ? "]\n" : "\n]\n"; }

 private:
  // The separator goes before a row, not after it, since a row cannot know whether another follows
  // and JSON allows no trailing comma. Two rows give "[", a line break and the first object, then
  // ",", a line break and the second.
  void Row(const nlohmann::json& row, std::string* out) {
    fmt::format_to(std::back_inserter(*out), "{}\n  {}", first_ ? "" : ",", JsonText(row));
    first_ = false;
  }

  // Cleared by the first Row and never set again, so one writer serves one array: a second Begin
  // would be followed by a stray comma.
  bool first_ = true;
};

nlohmann::json HeaderJson(const qv_file_header& h) {
  return {{"format", h.format},
          {"formatName", FormatName(h.format)},
          {"totalLength", h.totalLength},
          {"recordSize", h.recordSize},
          {"recordCount", h.recordCount},
          {"first", h.first},
          {"last", h.last},
          {"status", h.status},
          {"marker", h.marker}};
}

// A report: an object, two spaces a level.
std::string Report(const nlohmann::json& value) {
  // The serialized text has no line break at its end, so one is added here.
  return JsonText(value, 2) + "\n";
}

}  // namespace

std::unique_ptr<RecordWriter> MakeJsonRecords(const RecordColumns& columns) {
  return std::make_unique<JsonRecords>(columns);
}

std::string JsonHeader(const HeaderReport& report) {
  const CaptureFile& file = report.file;
  // A file without a header gets "header": null, so readers must check it before they look inside.
  // "consistent" is derived from the verdict alone and is true for a finished file only.
  return Report({{"file", file.path},
                 {"length", file.length},
                 {"header", file.has_header ? HeaderJson(file.header) : nullptr},
                 {"extent", file.extent},
                 {"verdict", VerdictName(file.verdict)},
                 {"reason", file.reason},
                 {"consistent", file.verdict == QV_FILE_FINISHED},
                 {"notes", report.notes}});
}

std::string JsonHits(const HitReport& r) {
  const HitCounter& profile = r.counter;
  // Made an array explicitly: a default json value is null, and a report without rows would then
  // say null where readers expect [].
  nlohmann::json rows = nlohmann::json::array();
  for (const HitRow& row : r.rows) {
    // `end` is one past the range and `last` is its final address: start 256 and end 260 give last
    // 259. Shares are taken of the whole profile's total, not of the rows listed.
    rows.push_back(
        {{"function", row.function ? nlohmann::json(r.FunctionOf(row)) : nlohmann::json(nullptr)},
         {"start", row.start},
         {"end", row.end},
         {"last", row.end - 1},
         {"records", row.hits},
         {"share", Share(row.hits, profile.total())}});
  }
  // "omitted" carries the count and records of the rows left out, so that a reader can tell a
  // shortened list from a full one.
  return Report({{"file", r.file},
                 {"format", r.format},
                 {"formatName", FormatName(r.format)},
                 {"program", NameOrNull(r.program)},
                 {"rangeSize", r.range_size},
                 {"records", profile.total()},
                 {"functions", profile.functions()},
                 {"ranges", profile.ranges()},
                 {"rows", rows},
                 {"omitted",
                  {{"rows", r.hidden_rows},
                   {"records", r.hidden_records},
                   {"share", Share(r.hidden_records, profile.total())}}}});
}

std::string JsonLineHits(const LineHitReport& r) {
  const SourceProfile& profile = r.hits.profile;
  // The table is dereferenced unchecked, so this report needs a program that has line information.
  const LineTable& lines = *r.hits.program->lines();
  nlohmann::json rows = nlohmann::json::array();
  // `shown` must not exceed the number of rows. "lines" below counts all the rows, so with 50 rows
  // and 10 shown it says 50.
  for (size_t i = 0; i < r.shown; ++i) {
    const LineCount& row = r.rows[i];
    const SourceLine& line = lines.lines()[row.line];
    rows.push_back(
        {{"file", lines.files()[line.file]},
         {"line", line.number},
         {"function", row.function ? nlohmann::json(r.FunctionOf(row)) : nlohmann::json(nullptr)},
         {"records", row.records},
         {"share", Share(row.records, profile.total)}});
  }
  return Report({{"file", r.file},
                 {"program", r.program},
                 {"records", profile.total},
                 {"lines", r.rows.size()},
                 {"withoutLine", profile.without_line},
                 {"rows", rows}});
}

std::string JsonCalls(const CallsReport& r) {
  const ProgramCode& code = r.code;
  auto cost = [](const Cost& c) {
    return nlohmann::json{{"records", c.records}, {"instructions", c.instructions}};
  };
  // Callers and callees share this one shape. A function without an entry in the map gets an empty
  // array, so both keys are present for every function.
  auto links = [&](const CallLinks& all, uint32_t of) {
    nlohmann::json rows = nlohmann::json::array();
    auto at = all.find(of);
    if (at == all.end()) return rows;
    for (const auto& [node, link] : at->second) {
      rows.push_back({{"function", code.NodeName(node)},
                      {"calls", link.calls},
                      {"tailCalls", link.tail_calls},
                      {"inclusive", cost(link.inclusive)}});
    }
    return rows;
  };
  nlohmann::json functions = nlohmann::json::array();
  // `shown` holds node indexes, used alike for the profile's nodes, the names and the link maps,
  // which must therefore all come from the same program code.
  for (uint32_t n : r.ranking.shown) {
    const NodeCalls& c = r.profile.nodes()[n];
    functions.push_back({{"function", code.NodeName(n)},
                         {"calls", c.calls},
                         {"tailCalls", c.tail_calls},
                         {"self", cost(c.self)},
                         {"inclusive", cost(c.inclusive)},
                         {"callers", links(r.ranking.callers, n)},
                         {"callees", links(r.ranking.callees, n)}});
  }
  const CallReportSubject& s = r.subject;
  // The totals come from the report's subject and are not summed from the functions: inclusive
  // costs overlap, as a callee's instructions count for its callers too.
  return Report({{"file", s.file},
                 {"program", code.image().path},
                 {"trace", s.trace.name},
                 {"records", s.total.records},
                 {"instructions", s.total.instructions},
                 {"functions", functions}});
}

// One line.
std::string JsonInterval(const IntervalReport& r) {
  nlohmann::json rows = nlohmann::json::array();
  const Symbolizer* program = r.view.program;
  ShownRows shown = RowsShown(r.profile, r.view);
  for (const LiveRow& row : shown.rows) {
    // A label wins over the function's name. `program` is dereferenced only for a row that has a
    // function, so it may be null when no row has one.
    nlohmann::json out = {
        {"function", !row.label.empty() ? nlohmann::json(row.label)
                     : row.function     ? nlohmann::json(program->function(*row.function).name)
                                        : nlohmann::json(nullptr)},
        {"records", row.interval},
        {"share", Share(row.interval, r.profile.interval_records())},
        {"runRecords", row.run},
        {"runShare", Share(row.run, r.profile.run_records())}};
    // Either "line" or the address pair is present, by the report's mode and not by the row, so
    // one report's ordinary rows share the same keys.
    if (r.lines) {
      out["line"] = row.line ? nlohmann::json(RowName(row, program)) : nlohmann::json(nullptr);
    } else {
      out["start"] = row.start;
      out["end"] = row.end;
    }
    rows.push_back(out);
  }
  // The rows under --min-share in one, so that the rows sum to the records.
  if (shown.hidden > 0) {
    // "other" marks this row apart from a function that happens to have the same name. It has no
    // line or addresses, since it stands for several rows.
    rows.push_back({{"function", "(other)"},
                    {"other", true},
                    {"rows", shown.hidden},
                    {"records", shown.other.interval},
                    {"share", Share(shown.other.interval, r.profile.interval_records())},
                    {"runRecords", shown.other.run},
                    {"runShare", Share(shown.other.run, r.profile.run_records())}});
  }
  const TopStatus& status = r.status;
  nlohmann::json out = {
      {"source", status.source},
      {"inclusive", r.view.inclusive},
      {"elapsed", status.elapsed},
      {"state", status.state},
      {"why", status.why.empty() ? nlohmann::json(nullptr) : nlohmann::json(status.why)},
      {"records", r.profile.interval_records()},
      {"rate", status.rate},
      {"total", r.profile.run_records()},
      {"rows", rows}};
  // No indent is passed, unlike in Report, so each interval is one line and a stream of them can
  // be read line by line.
  return JsonText(out) + "\n";
}

}  // namespace qv::cli
