// JSON, through the command's one JSON writer (util/json_text.h).
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "outputs/output_table.h"
#include "util/formats.h"
#include "util/json_text.h"

namespace qv::cli {
namespace {

nlohmann::json NameOrNull(const std::optional<std::string>& name) {
  return name ? nlohmann::json(*name) : nlohmann::json(nullptr);
}

// An array with one object per record, a line each; a name column is null
// where no name was found.
class JsonRecords : public RecordWriter {
 public:
  using RecordWriter::RecordWriter;

  void Begin(std::string* out) override { *out += "["; }

  void Decoded(const DecodedRecord& d, std::string* out) override {
    const TraceRecordFields& r = d.fields;
    nlohmann::json row{
        {"index", d.index}, {"value", r.value}, {"kind", r.kind}, {"extra", r.extra}};
    if (columns_.symbol) row["symbol"] = NameOrNull(d.symbol);
    if (columns_.line) row["line"] = NameOrNull(d.line);
    Row(row, out);
  }

  void Raw(uint64_t index, const uint8_t* record, std::string* out) override {
    std::string hex;
    for (uint32_t i = 0; i < columns_.record_size; ++i) {
      fmt::format_to(std::back_inserter(hex), "{:02x}", record[i]);
    }
    Row(nlohmann::json{{"index", index}, {"bytes", hex}}, out);
  }

  void End(std::string* out) override { *out += first_ ? "]\n" : "\n]\n"; }

 private:
  void Row(const nlohmann::json& row, std::string* out) {
    fmt::format_to(std::back_inserter(*out), "{}\n  {}", first_ ? "" : ",", JsonText(row));
    first_ = false;
  }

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
  return JsonText(value, 2) + "\n";
}

}  // namespace

std::unique_ptr<RecordWriter> MakeJsonRecords(const RecordColumns& columns) {
  return std::make_unique<JsonRecords>(columns);
}

std::string JsonHeader(const HeaderReport& report) {
  const CaptureFile& file = report.file;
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
  nlohmann::json rows = nlohmann::json::array();
  for (const HitRow& row : r.rows) {
    rows.push_back(
        {{"function", row.function ? nlohmann::json(r.FunctionOf(row)) : nlohmann::json(nullptr)},
         {"start", row.start},
         {"end", row.end},
         {"last", row.end - 1},
         {"records", row.hits},
         {"share", Share(row.hits, profile.total())}});
  }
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
  const LineTable& lines = *r.hits.program->lines();
  nlohmann::json rows = nlohmann::json::array();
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
  return CallReportJson(r.subject, r.code, r.profile);
}

}  // namespace qv::cli
