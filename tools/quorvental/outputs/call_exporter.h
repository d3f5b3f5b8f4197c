// The part every exporter of calls shares: the records walked through the
// program's calls as they come, the walk's verdict at the end.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_OUTPUTS_CALL_EXPORTER_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_OUTPUTS_CALL_EXPORTER_H_

#include <memory>
#include <string>

#include "calls/call_trace.h"
#include "capture_file/capture_reader.h"
#include "hits/hit_counter.h"
#include "outputs/exporter.h"

namespace qv::cli {

class CallExporter : public Exporter {
 public:
  // `listener` gets the walk's events; `program.calls` has code.
  CallExporter(const ExportProgram& program, CallListener& listener)
      : program_(*program.calls), trace_(*program.calls->code, listener) {}

  void Begin(const ExportSubject& subject) override {
    subject_ = subject;
    trace_.StartAt(subject.first);
    WarnOfLeadingBytes(subject.file, subject.format, subject.record_size);
  }
  void Record(uint64_t, const uint8_t* record) override {
    trace_.Add(LeadingValue(record, subject_.record_size));
  }

 protected:
  // Ends the walk; false, with the failure set, when the records could not be walked.
  bool FinishWalk() {
    std::string error;
    if (trace_.Finish(&error)) return true;
    failure_ = subject_.file + ": " + error;
    return false;
  }

  CallProgram& program_;
  CallTrace trace_;
  ExportSubject subject_{};
};

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_OUTPUTS_CALL_EXPORTER_H_
