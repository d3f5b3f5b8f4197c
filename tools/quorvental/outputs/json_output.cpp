// JSON, through the command's one JSON writer (util/json_text.h).
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "outputs/output_table.h"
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

}  // namespace

std::unique_ptr<RecordWriter> MakeJsonRecords(const RecordColumns& columns) {
  return std::make_unique<JsonRecords>(columns);
}

}  // namespace qv::cli
