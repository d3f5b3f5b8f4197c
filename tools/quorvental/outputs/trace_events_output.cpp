// export --trace-events: the calls rebuilt from the program's code as Trace
// Event JSON, which Perfetto and chrome://tracing open: one complete slice
// ("ph": "X") per call on one track, written as each call returns, so the
// file is made as the records come. Timestamps count records from the
// capture's start (one record a microsecond), or seconds with --rate. A
// slice of a frame whose caller the trace (or its window) does not show says
// so: "caller": "unknown".
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "outputs/call_exporter.h"
#include "outputs/output_table.h"
#include "util/json_text.h"
#include "util/option_checks.h"
#include "util/report.h"

namespace qv::cli {
namespace {

constexpr const char* kRateFlag = "--rate";
constexpr const char* kMinRecordsFlag = "--min-records";

CLI::Validator RateCheck() {
  return FiniteNumber("a rate in records a second", 0, 1e12, true);
}
CLI::Validator RecordsCheck() {
  return WholeNumber("a number of records", 0, UINT64_MAX);
}

constexpr ExportOption kTraceEventsOptions[] = {
    {kRateFlag,
     "records a second, for --trace-events timestamps in time (default: one record a "
     "microsecond)",
     ExportOption::Type::kReal, RateCheck},
    {kMinRecordsFlag, "--trace-events leaves out calls shorter than this many records",
     ExportOption::Type::kCount, RecordsCheck},
};

// More slices than this make a file that browsers open slowly or not at all.
constexpr uint64_t kSlicesForABrowser = 2'000'000;

// The unit a viewer shows times in, of the two the format has: milliseconds
// where the timestamps are whole microseconds (a record each, or records at
// up to a million a second), nanoseconds where a record is shorter.
const char* DisplayUnit(std::optional<double> rate) {
  return rate && *rate > 1e6 ? "ns" : "ms";
}

class SliceWriter final : public CallListener {
 public:
  SliceWriter(const ProgramCode& code, std::optional<double> rate, uint64_t min_records,
              std::string& text)
      : code_(code), rate_(rate), min_records_(min_records), text_(text) {}

  void Start(uint64_t first) { first_ = first; }

  void Leaving(const std::vector<Frame>& stack, const Cost& now) override {
    Slice(stack.back(), stack.back().start, now);
  }
  // A call folded into its frame is a slice all the same.
  void Unfolded(const std::vector<Frame>& stack, const Cost& start, const Cost& now) override {
    Slice(stack.back(), start, now);
  }

  uint64_t slices() const { return slices_; }
  uint64_t dropped() const { return dropped_; }

 private:
  void Slice(const Frame& frame, const Cost& start, const Cost& now) {
    Cost length = now - start;
    if (length.records < min_records_ || length.records == 0) {
      ++dropped_;
      return;
    }
    ++slices_;
    nlohmann::json name = code_.NodeName(frame.node);
    fmt::format_to(std::back_inserter(text_),
                   ",\n{{\"name\":{},\"cat\":\"call\",\"ph\":\"X\",\"ts\":{},\"dur\":{},\"pid\":1,"
                   "\"tid\":1,\"args\":{{\"instructions\":{}{}}}}}",
                   JsonText(name), Time(first_ + start.records), Time(length.records),
                   length.instructions,
                   frame.entry == Entry::kRoot ? ",\"caller\":\"unknown\"" : "");
  }

  // Records as microseconds, the unit of the format's timestamps.
  std::string Time(uint64_t records) const {
    if (!rate_) return std::to_string(records);
    return fmt::format("{:.3f}", static_cast<double>(records) * 1e6 / *rate_);
  }

  const ProgramCode& code_;
  std::optional<double> rate_;
  uint64_t min_records_;
  std::string& text_;
  uint64_t first_ = 0;
  uint64_t slices_ = 0;
  uint64_t dropped_ = 0;
};

class TraceEventsExporter final : public CallExporter {
 public:
  TraceEventsExporter(const ExportProgram& program, std::optional<double> rate,
                      uint64_t min_records)
      : CallExporter(program, slices_),
        slices_(*program.calls->code, rate, min_records, text_),
        rate_(rate) {}

  void Begin(const ExportSubject& subject) override {
    CallExporter::Begin(subject);
    slices_.Start(subject.first);
    nlohmann::json file = subject.file;
    text_ += fmt::format(
        "{{\"displayTimeUnit\":\"{}\",\"otherData\":{{\"capture\":{},\"timestamps\":{}}},"
        "\"traceEvents\":[\n"
        "{{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":1,\"tid\":1,\"args\":{{\"name\":\"calls\"}"
        "}}}",
        DisplayUnit(rate_), JsonText(file),
        JsonText(rate_ ? fmt::format("microseconds at {} records a second", *rate_)
                       : std::string("records, one a microsecond")));
  }

  void End() override {
    if (!FinishWalk()) return;
    text_ += "\n]}\n";
    if (slices_.slices() > kSlicesForABrowser) {
      Warn(
          "{}: a file of this many slices may not open in a browser; --first and --count take "
          "a window of the records, --min-records leaves out the short calls",
          Counted(slices_.slices(), "slice"));
    }
  }

 private:
  SliceWriter slices_;
  std::optional<double> rate_;
};

}  // namespace

std::span<const ExportOption> TraceEventsOptions() {
  return kTraceEventsOptions;
}

std::optional<double> TraceEventsRate(const ExportValues& values) {
  return values.Real(kRateFlag);
}

std::unique_ptr<Exporter> MakeTraceEventsExporter(const ExportProgram& program,
                                                  const ExportValues& values) {
  return std::make_unique<TraceEventsExporter>(program, TraceEventsRate(values),
                                               values.Count(kMinRecordsFlag));
}

}  // namespace qv::cli
