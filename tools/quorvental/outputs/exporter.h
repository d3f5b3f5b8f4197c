// What export writes: the outputs whose line in the output table has an
// exporter, each an Exporter in its output's file. An exporter sees the
// records of the range in order and builds its text; the export command
// writes that text out whenever it has grown past a block.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_OUTPUTS_EXPORTER_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_OUTPUTS_EXPORTER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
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

// Choices of the export command that an exporter may follow.
struct ExportSettings {
  bool bits = false;  // one-bit signals, for viewers that read no vectors
  // --elf's functions and lines, for a format that needs them (needs_lines).
  const Symbolizer* program = nullptr;
  // --elf with its code, for a format that follows calls (needs_code).
  CallProgram* calls = nullptr;
  std::optional<double> rate;       // records per second, for timestamps in time
  uint64_t min_records = 0;         // shorter calls are left out of a timeline
  bool collapse_recursion = false;  // stacks with a run of one function's frames as one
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

std::unique_ptr<Exporter> MakeVcdExporter(const ExportSettings& settings);
std::unique_ptr<Exporter> MakeCallgrindExporter(const ExportSettings& settings);
std::unique_ptr<Exporter> MakeFoldedExporter(const ExportSettings& settings);
std::unique_ptr<Exporter> MakeTraceEventsExporter(const ExportSettings& settings);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_OUTPUTS_EXPORTER_H_
