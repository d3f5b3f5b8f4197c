// export --callgrind: the records counted per function and source line of the
// program, as self cost in the callgrind profile format (callgrind_writer.h).
// The records are counted per address as they come and resolved at the end.
#include "callgrind_writer.h"
#include "exporters/exporter.h"
#include "hits/hit_counter.h"
#include "hits/line_hits.h"

namespace qv::cli {
namespace {

class CallgrindExporter final : public Exporter {
 public:
  explicit CallgrindExporter(const Symbolizer& program) : program_(program) {}

  void Begin(const ExportSubject& subject) override {
    command_ = subject.file;
    record_size_ = subject.record_size;
    WarnOfLeadingBytes(subject.file, subject.format, subject.record_size);
  }

  void Record(uint64_t, const uint8_t* record) override {
    tally_.Add(LeadingValue(record, record_size_));
  }

  void End() override {
    SourceProfile profile = CountLines(program_, tally_);
    text_ += WriteCallgrind(
        command_, CallgrindFunctions(profile, *program_.lines(), ProgramFunctions(program_)));
  }

 private:
  const Symbolizer& program_;
  std::string command_;
  uint32_t record_size_ = 0;
  AddressTally tally_;
};

}  // namespace

std::unique_ptr<Exporter> MakeCallgrindExporter(const ExportSettings& settings) {
  return std::make_unique<CallgrindExporter>(*settings.program);
}

}  // namespace qv::cli
