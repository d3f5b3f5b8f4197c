// Text: columns for a reader on a terminal.
#include <fmt/format.h>

#include "outputs/output_table.h"

namespace qv::cli {
namespace {

// A decoded record's columns, then the function+0xOFFSET of its value last,
// so that names of any length keep the columns aligned.
class TextRecords : public RecordWriter {
 public:
  using RecordWriter::RecordWriter;

  void Begin(std::string* out) override {
    *out += columns_.decoded ? fmt::format("{:>10}  {:<10}  {:>4}  {}\n", "index", "value", "kind",
                                           columns_.symbol ? "extra       function" : "extra")
                             : fmt::format("{:>10}  {}\n", "index", "bytes");
  }

  void Decoded(const DecodedRecord& d, std::string* out) override {
    auto to = std::back_inserter(*out);
    const TraceRecordFields& r = d.fields;
    fmt::format_to(to, "{:>10}  0x{:08X}  {:>4}  0x{:08X}", d.index, r.value, r.kind, r.extra);
    if (d.symbol) fmt::format_to(to, "  {}", *d.symbol);
    if (columns_.line) fmt::format_to(to, "  {}", d.line.value_or(""));
    *out += '\n';
  }

  void Raw(uint64_t index, const uint8_t* record, std::string* out) override {
    auto to = std::back_inserter(*out);
    fmt::format_to(to, "{:>10}  ", index);
    for (uint32_t i = 0; i < columns_.record_size; ++i) {
      fmt::format_to(to, "{}{:02x}", i == 0 ? "" : " ", record[i]);
    }
    *out += '\n';
  }

  void End(std::string*) override {}
};

}  // namespace

std::unique_ptr<RecordWriter> MakeTextRecords(const RecordColumns& columns) {
  return std::make_unique<TextRecords>(columns);
}

}  // namespace qv::cli
