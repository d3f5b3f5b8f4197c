// CSV: a header row, then one row per record; a field that holds a comma, a
// quote or a line break in quotes, its quotes doubled (C++ names hold commas).
#include <fmt/format.h>

#include "outputs/output_table.h"

namespace qv::cli {
namespace {

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// A name column is empty where no name was found.
class CsvRecords : public RecordWriter {
 public:
  using RecordWriter::RecordWriter;

  void Begin(std::string* out) override {
    *out += columns_.decoded
                ? fmt::format("index,value,kind,extra{}{}\n", columns_.symbol ? ",symbol" : "",
                              columns_.line ? ",line" : "")
                : "index,bytes\n";
  }

  void Decoded(const DecodedRecord& d, std::string* out) override {
    auto to = std::back_inserter(*out);
    const TraceRecordFields& r = d.fields;
    fmt::format_to(to, "{},0x{:08X},{},0x{:08X}", d.index, r.value, r.kind, r.extra);
    if (columns_.symbol) fmt::format_to(to, ",{}", d.symbol ? CsvField(*d.symbol) : "");
    if (columns_.line) fmt::format_to(to, ",{}", d.line ? CsvField(*d.line) : "");
    *out += '\n';
  }

  void Raw(uint64_t index, const uint8_t* record, std::string* out) override {
    auto to = std::back_inserter(*out);
    fmt::format_to(to, "{},", index);
    for (uint32_t i = 0; i < columns_.record_size; ++i) fmt::format_to(to, "{:02x}", record[i]);
    *out += '\n';
  }

  void End(std::string*) override {}
};

}  // namespace

std::unique_ptr<RecordWriter> MakeCsvRecords(const RecordColumns& columns) {
  return std::make_unique<CsvRecords>(columns);
}

}  // namespace qv::cli
