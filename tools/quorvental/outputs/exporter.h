// What export writes: the outputs whose line in the output table has an
// exporter, each an Exporter in its output's file. An exporter sees the
// records of the range in order and builds its text; the export command
// writes that text out whenever it has grown past a block.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_OUTPUTS_EXPORTER_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_OUTPUTS_EXPORTER_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qv::cli {

// What is exported: the records [first, first + count) of a capture file.
struct ExportSubject {
  std::string file;
  int32_t format;
  uint32_t record_size;
  bool decoded;  // records of a decoded format, 13 bytes long
  uint64_t first;
  uint64_t count;
};

class Symbolizer;
struct CallProgram;

// The program --elf names, read as far as the exporter's line of the output
// table asks.
struct ExportProgram {
  // Its functions and lines, for a format that needs them (needs_lines).
  const Symbolizer* symbols = nullptr;
  // With its code, for a format that follows calls (needs_code).
  CallProgram* calls = nullptr;
};

// The values of the options the exporters declare (ExportOption in
// output_table.h), by flag: each exporter reads back those it declared. One
// not given holds its default: false, none, 0.
struct ExportValues {
  std::map<std::string, bool, std::less<>> flags;
  std::map<std::string, std::optional<double>, std::less<>> reals;
  std::map<std::string, uint64_t, std::less<>> counts;

  bool Flag(std::string_view flag) const {
    auto at = flags.find(flag);
    return at != flags.end() && at->second;
  }
  std::optional<double> Real(std::string_view flag) const {
    auto at = reals.find(flag);
    return at != reals.end() ? at->second : std::nullopt;
  }
  uint64_t Count(std::string_view flag) const {
    auto at = counts.find(flag);
    return at != counts.end() ? at->second : 0;
  }
};

class Exporter {
 public:
  Exporter() = default;
  Exporter(const Exporter&) = delete;
  Exporter& operator=(const Exporter&) = delete;
  virtual ~Exporter() = default;

  // Why this exporter cannot write `subject` with its settings; empty when
  // it can. Asked before Begin.
  virtual std::string Refusal(const ExportSubject&) const { return {}; }
  virtual void Begin(const ExportSubject& subject) = 0;
  virtual void Record(uint64_t index, const uint8_t* record) = 0;
  virtual void End() = 0;

  // The text made since the last Take.
  std::string Take() { return std::move(text_); }
  size_t pending() const { return text_.size(); }
  // Why the records could not be exported, once End has found it; then no
  // output is kept.
  const std::string& failure() const { return failure_; }

 protected:
  std::string text_;
  std::string failure_;
};

std::unique_ptr<Exporter> MakeVcdExporter(const ExportProgram& program, const ExportValues& values);
std::unique_ptr<Exporter> MakeCallgrindExporter(const ExportProgram& program,
                                                const ExportValues& values);
std::unique_ptr<Exporter> MakeFoldedExporter(const ExportProgram& program,
                                             const ExportValues& values);
std::unique_ptr<Exporter> MakeTraceEventsExporter(const ExportProgram& program,
                                                  const ExportValues& values);

// --trace-events' --rate: records a second, none for one a microsecond.
std::optional<double> TraceEventsRate(const ExportValues& values);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_OUTPUTS_EXPORTER_H_
