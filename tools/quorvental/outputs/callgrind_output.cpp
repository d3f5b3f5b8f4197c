// export --callgrind: the records counted per function and source line of the
// program as self cost, and the calls the program's code shows in them with
// their inclusive cost, in the callgrind profile format (callgrind_writer.h).
// A trace the calls cannot be rebuilt from (not of every instruction nor of
// branch targets), or a program whose code cannot be decoded, gives the self
// cost alone, with a warning that says why.
#include "calls/call_trace.h"
#include "hits/hit_counter.h"
#include "hits/line_hits.h"
#include "outputs/call_exporters.h"
#include "outputs/callgrind_writer.h"
#include "outputs/exporter.h"
#include "util/report.h"

namespace qv::cli {
namespace {

class CallgrindExporter final : public Exporter {
 public:
  explicit CallgrindExporter(const ExportProgram& program)
      : program_(*program.symbols), calls_(program.calls) {
    if (calls_ != nullptr && calls_->code) {
      profile_ = std::make_unique<CallProfile>(calls_->code->nodes());
      trace_ = std::make_unique<CallTrace>(*calls_->code, *profile_);
    }
  }

  void Begin(const ExportSubject& subject) override {
    command_ = subject.file;
    record_size_ = subject.record_size;
    WarnOfLeadingBytes(subject.file, subject.format, subject.record_size);
    if (trace_) trace_->StartAt(subject.first);
    if (!trace_ && calls_ != nullptr) Warn("no calls in the profile: {}", calls_->no_code);
  }

  void Record(uint64_t, const uint8_t* record) override {
    uint64_t value = LeadingValue(record, record_size_);
    if (trace_) trace_->Add(value);
    // The self cost alone, for a trace the calls cannot be rebuilt from.
    if (!trace_ || !trace_->judged() || !trace_->words()) tally_.Add(value);
  }

  void End() override {
    std::string why;
    if (trace_ && trace_->Finish(&why)) {
      text_ += WriteCallgrind(command_,
                              CallgrindCallFunctions(*calls_->code, *program_.lines(), *profile_),
                              trace_->words()->walks_between);
      return;
    }
    if (trace_) Warn("{}: no calls in the profile: {}", command_, why);
    SourceProfile profile = CountLines(program_, tally_);
    text_ += WriteCallgrind(
        command_, CallgrindFunctions(profile, *program_.lines(), ProgramFunctions(program_)));
  }

 private:
  const Symbolizer& program_;
  CallProgram* calls_;
  std::unique_ptr<CallProfile> profile_;
  std::unique_ptr<CallTrace> trace_;
  std::string command_;
  uint32_t record_size_ = 0;
  AddressTally tally_;
};

}  // namespace

std::unique_ptr<Exporter> MakeCallgrindExporter(const ExportProgram& program, const ExportValues&) {
  return std::make_unique<CallgrindExporter>(program);
}

}  // namespace qv::cli
