// The capture engine of capture, top and serve: a capture stream whose input
// callback takes the bytes of a file, a named pipe, standard input, a socket or
// a serial port. The stream is driven through the C interface, whose start
// hands each callback the capture's own feed.
#include <fmt/core.h>
#include <quorvental/quorvental_c.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "capture/capture_run.h"
#include "capture_file/capture_claim.h"
#include "capture_file/capture_reader.h"
#include "platform/file_os.h"
#include "platform/links.h"
#include "platform/system.h"
#include "sources/capture_feed.h"
#include "sources/source.h"
#include "util/capture_lock.h"
#include "util/formats.h"
#include "util/report.h"

namespace qv::cli {
namespace {

using Clock = std::chrono::steady_clock;

// How soon the command sees the end of a capture, or a Ctrl-C; a look costs nothing.
constexpr auto kPollInterval = std::chrono::milliseconds(10);
constexpr auto kProgressInterval = std::chrono::milliseconds(250);
// How long --format auto waits for a live input's first bytes.
constexpr auto kFormatWait = std::chrono::seconds(2);

// Every address the serial decoder maps stays as it is.
int32_t QUORVENTAL_C_CALL AcceptAddress(void*, int32_t, uint8_t*, uint8_t*) {
  return 0;
}

// One capture stream, destroyed with this object.
class CaptureStream {
 public:
  CaptureStream(const std::string& path, uint32_t record_size)
      : handle_(qv_stream_create(0, path.c_str(), record_size, nullptr)) {}
  CaptureStream(const CaptureStream&) = delete;
  CaptureStream& operator=(const CaptureStream&) = delete;
  ~CaptureStream() { qv_stream_destroy(handle_); }

  int Start(uint32_t flags, CaptureFeed& feed) {
    return qv_stream_start_with_context(handle_, flags, CaptureFeed::Callback, nullptr,
                                        AcceptAddress, &feed);
  }
  int Status(int32_t kind) const { return qv_stream_status_input_stream(handle_, kind, nullptr); }
  void SetPacing(int32_t mode) { qv_stream_set_read_pacing(handle_, mode); }
  int64_t RecordsOnFile() const {
    int32_t first = 0, last = -1;
    qv_stream_get_current_range(handle_, &first, &last);
    return last >= first ? int64_t{last} - first + 1 : 0;
  }

 private:
  const int32_t handle_;
};

// Standard error may be a terminal that has gone (SIGHUP): what the capture
// prints there must not fail the capture.
void Say(const std::string& text) {
  std::fputs(text.c_str(), stderr);
}

// One line on standard error, rewritten while the capture runs.
class Progress {
 public:
  Progress(bool shown, uint32_t base_records) : shown_(shown), base_records_(base_records) {}

  void Update(const CaptureStream& stream, uint64_t bytes) {
    Clock::time_point now = Clock::now();
    if (!shown_ || now - last_ < kProgressInterval) return;
    last_ = now;
    double seconds = std::chrono::duration<double>(now - start_).count();
    int64_t records =
        int64_t{static_cast<uint32_t>(stream.Status(TRACE_STATUS_RECORDS))} - base_records_;
    Say(fmt::format("\r{:>12} bytes read  {:>10} records  {:>8.1f} KiB/s  {:>6.1f} s   ", bytes,
                    records < 0 ? 0 : records, seconds > 0 ? bytes / 1024.0 / seconds : 0.0,
                    seconds));
    printed_ = true;
  }

  // No more lines after a stop was asked for: a closed terminal takes none.
  void Stop() { shown_ = false; }

  void Finish() {
    if (printed_) Say("\n");
  }

 private:
  bool shown_;
  int64_t base_records_;
  Clock::time_point start_ = Clock::now();
  Clock::time_point last_{};
  bool printed_ = false;
};

struct CapturePlan {
  uint32_t record_size;   // what the capture's records are counted in
  uint32_t start_length;  // the file's length as the capture starts counting
};

// Checks the input, and what the output is, before the capture touches
// either: kExitOk, or the exit status after saying what is wrong.
int CheckInputAndOutput(const CaptureOptions& options) {
  std::error_code ec;
  const std::string& output = options.output;
  if (output == "-") return UsageError("-o -: a capture is written to a file; name one");
  if (!options.input_named && StandardInputIsTerminal()) {
    return UsageError(
        "no input named, and standard input is the terminal; name an input or redirect one");
  }
  std::string bad_address;
  bool address = IsAddressInput(options.input, &bad_address);
  if (!bad_address.empty()) return UsageError("{}: {}", options.input, bad_address);
  if (options.input != "-" && !address) {
    if (!std::filesystem::exists(options.input, ec))
      return Fail("{}: no such input", options.input);
    if (std::filesystem::is_directory(options.input, ec))
      return Fail("{}: is a directory, not an input", options.input);
  }
  if (std::filesystem::is_directory(output, ec))
    return Fail("{}: is a directory, not a capture file", output);
  if (std::filesystem::path folder = std::filesystem::path(output).parent_path();
      !folder.empty() && !std::filesystem::is_directory(folder, ec)) {
    return Fail("{}: there is no folder {}; create it, or name an output in a folder that exists",
                output, folder.string());
  }
  if (std::filesystem::exists(output, ec) &&
      (options.input == "-" ? StandardInputIs(output)
                            : std::filesystem::equivalent(options.input, output, ec))) {
    return Fail("{} is both the input and the output of the capture; name another output", output);
  }
  if (options.input != "-" && std::filesystem::is_regular_file(options.input, ec)) {
    InputChannel probe;  // a named pipe is opened only by the capture, since opening one waits
    std::string error;
    if (!probe.Open(options.input, &error))
      return Fail("{}: cannot open it: {}", options.input, error);
  }
  return kExitOk;
}

// The claim of the output (the library's: its write lock, and the judgement
// of an append under it), and the file it made. The lock of a file that
// exists is taken before the input is opened; a missing file is created (and
// locked) only once the input has a unit to write. A file that the lock
// created and that holds no record when the capture ends (it did not start,
// or a full disk took even its header) is removed again before the lock is
// released, so that such a capture leaves no file.
class OutputHold {
 public:
  explicit OutputHold(std::string path) : path_(std::move(path)) {}
  OutputHold(const OutputHold&) = delete;
  OutputHold& operator=(const OutputHold&) = delete;
  ~OutputHold() {
    if (created_ && HoldsNothing()) {
      std::error_code ec;
      std::filesystem::remove(path_, ec);
    }
  }

  // Takes the lock, creating a missing file if asked to: false after saying
  // why not.
  bool Take(bool create_missing) {
    std::error_code ec;
    bool existed = std::filesystem::exists(path_, ec);
    std::string error;
    if (!claim_.Take(path_, create_missing, &error)) {
      Fail("{}", error);
      return false;
    }
    created_ = !existed && std::filesystem::file_size(path_, ec) == 0 && !ec;
    return true;
  }

  bool held() const { return claim_.held(); }
  std::string AppendConflict(int32_t format, uint32_t record_size) const {
    return claim_.AppendConflict(format, record_size);
  }

 private:
  bool HoldsNothing() const {
    CaptureReader reader;
    std::string ignored;
    if (!reader.Open(path_, &ignored)) return false;
    const CaptureFile& file = reader.file();
    return !file.has_header || (file.extent == 0 && file.header.status == TRACE_E_FILE);
  }

  const std::string path_;
  CaptureClaim claim_;  // released after the removal, as this object goes
  bool created_ = false;
};

// Judges the output as it is now against this capture, while its write lock
// is held (or, before the input has a unit, while it is missing): kExitOk
// with `plan` set, or the exit status after saying what is wrong. A missing
// or empty file is a new one.
int PlanOutput(const CaptureOptions& options, int32_t format, const OutputHold& hold,
               CapturePlan* plan) {
  const std::string& output = options.output;
  plan->record_size = IsDecodedFormat(format) ? RecordSizeOf(format) : options.record_size;
  plan->start_length = QV_FILE_HEADER_SIZE;
  std::error_code ec;
  if (options.new_file || !std::filesystem::exists(output, ec)) return kExitOk;
  // The file is judged as every reader judges it, then against this capture.
  CaptureReader reader;
  std::string error;
  if (!reader.Open(output, &error)) return Fail("{}", error);
  const CaptureFile& existing = reader.file();
  if (existing.length == 0) return kExitOk;
  if (std::string refusal = WhyNoRecords(existing); !refusal.empty()) {
    return Fail("{}: {}; --new overwrites it", output, refusal);
  }
  const qv_file_header& h = existing.header;
  // A raw capture without --record-size counts in the size the file has.
  if (!IsDecodedFormat(format) && !options.record_size_given) plan->record_size = h.recordSize;
  std::string conflict = hold.AppendConflict(format, plan->record_size);
  if (!conflict.empty()) {
    if (!options.force)
      return Fail("{}; --new starts the file afresh, --force appends anyway", conflict);
    Warn("{}; appending as --force asks", conflict);
    plan->record_size = h.recordSize;  // what the library counts in when it appends
  }
  plan->start_length = h.totalLength;
  return kExitOk;
}

// A raw capture leaves the bytes that make no whole record in the file.
void ReportPartialRecord(const std::string& path) {
  CaptureReader reader;
  std::string ignored;
  if (!reader.Open(path, &ignored)) return;
  const CaptureFile& file = reader.file();
  uint64_t loose = file.LooseBytes();
  if (loose == 0) return;
  Warn(
      "{}: its last {} bytes make no whole record of {} bytes; they stay in the file, uncounted "
      "until a capture appended to it completes the record",
      path, loose, file.header.recordSize);
}

// Why the capture ended before its input did, if it did.
enum class StopReason { kNone, kInterrupt, kDuration, kMaxBytes, kWatch };

using Deadline = std::optional<Clock::time_point>;

Deadline DeadlineOf(const CaptureOptions& options) {
  if (!options.duration) return std::nullopt;
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(*options.duration));
}

// A stop that the command was asked for: Ctrl-C, or --duration.
StopReason StopAsked(const Deadline& deadline) {
  if (Interrupted()) return StopReason::kInterrupt;
  if (deadline && Clock::now() >= *deadline) return StopReason::kDuration;
  return StopReason::kNone;
}

// Waits until the input has a whole unit for the capture: false when it ends
// without one. A stop that comes first (Ctrl-C, --duration, the watch) ends
// the input (`stop` says which); the units read by then are still captured.
bool AwaitFirstUnit(CaptureSource& input, const Deadline& deadline, CaptureWatch* watch,
                    StopReason* stop) {
  using Readiness = CaptureSource::Readiness;
  for (;;) {
    Readiness readiness = input.AwaitUnit(kPollInterval);
    if (readiness != Readiness::kPending) return readiness == Readiness::kReady;
    *stop = StopAsked(deadline);
    if (*stop == StopReason::kNone && watch != nullptr && watch->Waiting())
      *stop = StopReason::kWatch;
    if (*stop != StopReason::kNone) {
      input.AskEnd();
      return input.AwaitUnit(std::chrono::milliseconds(0)) == Readiness::kReady;
    }
  }
}

// Runs the started capture to its end. An interrupt or --duration ends the
// input rather than the capture, so that what the source has read still goes
// into the file before its final header; `reason` is a stop that came before
// the capture started.
StopReason AwaitCapture(const CaptureStream& stream, CaptureSource& input, const Deadline& deadline,
                        StopReason reason, Progress& progress, CaptureWatch* watch) {
  if (reason != StopReason::kNone) progress.Stop();
  while (stream.Status(TRACE_STATUS_STATE) != STREAM_IDLE) {
    if (reason == StopReason::kNone) {
      reason = StopAsked(deadline);
      if (reason == StopReason::kNone && watch != nullptr && watch->Look())
        reason = StopReason::kWatch;
      if (reason != StopReason::kNone) {
        input.AskEnd();
        progress.Stop();
      }
    }
    std::this_thread::sleep_for(kPollInterval);
    progress.Update(stream, input.bytes_read());
  }
  progress.Finish();
  return reason;
}

void WarnOfLeftover(const CaptureSource& input, int32_t format) {
  if (input.leftover() == 0) return;
  Warn("the input ended with {} that make no whole {}; they were not captured",
       Counted(input.leftover(), "byte"), UnitNameOf(format));
}

const char* StopText(StopReason reason) {
  switch (reason) {
    case StopReason::kInterrupt:
    case StopReason::kWatch:
      return "stopped; captured ";
    case StopReason::kDuration:
      return "--duration reached; captured ";
    case StopReason::kMaxBytes:
      return "--max-bytes reached; captured ";
    case StopReason::kNone:
      break;
  }
  return "captured ";
}

std::string InputName(const CaptureOptions& options) {
  return options.input == "-" ? "standard input" : options.input;
}

// The end of a capture whose input never had a whole unit: the output was
// not touched.
int NothingCaptured(const CaptureOptions& options, int32_t format, const CaptureSource& input,
                    StopReason stop, bool output_existed) {
  std::string untouched = options.temporary_output
                              ? "no capture was made"
                              : fmt::format("{} {}", options.output,
                                            output_existed ? "is as it was" : "was not created");
  if (std::string failure = input.failure(); !failure.empty())
    return Fail("{}: {}; nothing was captured, and {}", options.input, failure, untouched);
  WarnOfLeftover(input, format);
  if (!options.quiet) {
    Say(fmt::format("quorvental: {}no records from {} ({} read); {}\n", StopText(stop),
                    InputName(options), Counted(input.bytes_read(), "byte"), untouched));
  }
  return kExitOk;
}

// What the file says after the capture: empty when its header is final and
// counts the whole file. The library records a failed write, and a file that
// can take no more, as status TRACE_E_FILE, which the command's input never
// answers; a final header that could not be written leaves one that counts
// another length.
std::string OutputFailure(const std::string& path) {
  CaptureReader reader;
  std::string error;
  if (!reader.Open(path, &error)) return "the output could not be written: " + error;
  const CaptureFile& file = reader.file();
  if (!file.has_header) return "the output could not be written: the file holds no header";
  if (file.header.status == TRACE_E_FILE) {
    return qv_file_status_meaning(&file.header) == QV_STATUS_SIZE_LIMIT
               ? "the file reached the capture file's size limit"
               : "the output could not be written: a write failed (is the disk full?)";
  }
  if (file.verdict == QV_FILE_UNFINISHED || file.verdict == QV_FILE_CUT_OFF) {
    return fmt::format(
        "the output could not be written: its final header was not written (the header counts "
        "{} bytes, the file has {})",
        file.header.totalLength, file.length);
  }
  return {};
}

// The library's start says only that the file would not open: the system
// says why (an immutable or append-only file, a read-only mount, no right).
std::string CannotOpenMessage(const std::string& path) {
  std::string why = os::WhyNotWritable(path.c_str());
  return fmt::format("{}: cannot open the capture file for writing{}", path,
                     why.empty() ? "" : ": " + why);
}

// --record-size is for raw records; a decoded format's are of their own size.
bool RecordSizeFits(const CaptureOptions& options, int32_t format) {
  return !IsDecodedFormat(format) || !options.record_size_given ||
         options.record_size == RecordSizeOf(format);
}

int RefuseRecordSize(int32_t format, bool told) {
  if (told) {
    return UsageError(
        "--format auto: the input is {}, whose records are {} bytes; --record-size is for raw "
        "captures (--format raw)",
        FormatName(format), RecordSizeOf(format));
  }
  return UsageError("records of format {} are {} bytes; --record-size is for raw captures",
                    FormatName(format), RecordSizeOf(format));
}

// The formats that read the same input as the one told, which the bytes
// cannot tell apart from it: " (or packet-ext, which reads the same packets
// into records of its own: --format packet-ext)", or nothing.
std::string SameInputAside(int32_t format) {
  std::vector<std::string> others = SameInputFormats(format);
  if (others.empty()) return {};
  return fmt::format(" (or {}, which reads the same {}s into records of its own: --format {})",
                     Listed(others), UnitNameOf(format), others.front());
}

// Reads the input's first bytes ahead, without taking them, until the
// library's guess names a decoded format, the sample is full, the input has
// ended, a stop is asked (Ctrl-C, --duration, the watch's Waiting), or a
// live input has given no more for kFormatWait: the format the bytes fit, or
// raw, said on standard error.
int32_t TellFormat(CaptureSource& input, const CaptureOptions& options, const Deadline& deadline,
                   CaptureWatch* watch) {
  std::vector<uint8_t> sample(kFormatSampleBytes);
  Clock::time_point give_up = Clock::now() + kFormatWait;
  size_t got = 0;
  int32_t format = TRACE_FORMAT_RAW;
  for (;;) {
    got = input.Peek(sample.data(), sample.size(), kPollInterval);
    format = GuessFormat(sample.data(), got);
    bool stop = StopAsked(deadline) != StopReason::kNone || (watch != nullptr && watch->Waiting());
    // Nothing to capture yet, and the capture is to end: no format to tell.
    if (got == 0 && (input.ended() || stop)) return format;
    if (IsDecodedFormat(format) || got == sample.size() || input.ended() || stop ||
        Clock::now() >= give_up) {
      break;
    }
  }
  if (!IsDecodedFormat(format)) {
    std::string why =
        got > 0 ? fmt::format("the input's first {} fit no decoded format", Counted(got, "byte"))
                : fmt::format("no byte came within {} s", kFormatWait.count());
    Warn("--format auto: {}; capturing it raw (--format {} decodes it)", why,
         Listed(FormatNames(true)));
  } else if (!options.quiet) {
    Say(fmt::format("quorvental: --format auto: the input is {}{}\n", FormatName(format),
                    SameInputAside(format)));
  }
  return format;
}

}  // namespace

int RunCapture(const CaptureOptions& options, CaptureWatch* watch) {
  // The format is read out of its optional once, here: the rest of the run
  // goes by whether it was named and by `format`.
  std::optional<int32_t> parsed =
      IsAutoFormat(options.format) ? std::nullopt : ParseFormat(options.format);
  const bool named = parsed.has_value();
  int32_t format = named ? *parsed : TRACE_FORMAT_RAW;
  if (named) WarnOfUnnamedFormat(format);
  if (named && !RecordSizeFits(options, format)) return RefuseRecordSize(format, false);
  if (options.baud != 0 && !IsSerialPort(options.input)) {
    return UsageError("--baud is for a serial port, and {} is none", options.input);
  }
  if (int refused = CheckInputAndOutput(options); refused != kExitOk) return refused;
  // What becomes of the file is decided only while its lock is held, so that
  // captures started together end as they would one after the other.
  OutputHold output(options.output);  // held until the final header, as the command returns
  CapturePlan plan{};
  std::error_code ec;
  bool existed = std::filesystem::exists(options.output, ec);
  if (existed && !output.Take(false)) return kExitFailed;
  if (named) {
    if (int refused = PlanOutput(options, format, output, &plan); refused != kExitOk)
      return refused;
  }

  // The output is written only once the input has a unit to write: a source
  // that fails to open, or ends, first leaves it as it was, or makes none.
  // An input whose format is told from its first bytes is opened before its
  // unit is known, and read ahead; the file is judged once the format is known.
  CatchInterrupt();
  CaptureSource* input = OpenSource(options.input, {named ? InputUnitOf(format) : 1, options.baud});
  Deadline deadline = DeadlineOf(options);
  if (!named) {
    format = TellFormat(*input, options, deadline, watch);
    if (!RecordSizeFits(options, format)) return RefuseRecordSize(format, true);
    input->FixUnit(InputUnitOf(format));
  }
  // A stop asked while the format was told is asked again here, and ends the input.
  StopReason stop = StopReason::kNone;
  if (!AwaitFirstUnit(*input, deadline, watch, &stop)) {
    InterruptHandled();
    if (watch != nullptr) watch->Ended(*input, stop != StopReason::kNone);
    return NothingCaptured(options, format, *input, stop, existed);
  }
  if (!named && output.held()) {
    if (int refused = PlanOutput(options, format, output, &plan); refused != kExitOk)
      return refused;
  }
  if (!output.held()) {
    if (!output.Take(true)) return kExitFailed;
    if (int refused = PlanOutput(options, format, output, &plan); refused != kExitOk)
      return refused;
  }
  uint32_t record_size = plan.record_size;

  CaptureFeed feed;  // outlives the stream, whose worker reads it
  CaptureStream stream(options.output, record_size);
  int64_t records_before = options.new_file ? 0 : stream.RecordsOnFile();
  if (watch != nullptr)
    feed.tap = [watch](const uint8_t* data, size_t size) { watch->Taken(data, size); };
  feed.source = input;
  feed.format = format;
  feed.unit = InputUnitOf(format);
  if (options.max_bytes) feed.max_bytes = *options.max_bytes;

  stream.SetPacing(options.paced ? TRACE_PACING_EVERY_READ : TRACE_PACING_WHEN_IDLE);
  int result = stream.Start(options.new_file ? TRACE_START_NEW_FILE : 0, feed);
  if (result != 0) {
    if (result == TRACE_E_FILE) return Fail("{}", CannotOpenMessage(options.output));
    // Only a stream that is gone or an input callback that is missing is
    // left, and the command makes neither.
    return Fail("{}: the library refused to start the capture, a fault of quorvental itself",
                options.output);
  }

  Progress progress(!options.quiet && watch == nullptr && StandardErrorIsTerminal(),
                    plan.start_length / record_size);
  if (watch != nullptr) watch->Started(static_cast<uint64_t>(records_before));
  stop = AwaitCapture(stream, *input, deadline, stop, progress, watch);
  if (stop == StopReason::kNone && feed.reached_max_bytes) stop = StopReason::kMaxBytes;
  InterruptHandled();
  if (watch != nullptr) watch->Ended(*input, stop != StopReason::kNone);

  int64_t records_after = stream.RecordsOnFile();
  if (std::string failure = OutputFailure(options.output); !failure.empty()) {
    return Fail("{}: {}; the capture ended there, with {} on file", options.output, failure,
                Counted(static_cast<uint64_t>(records_after), "record"));
  }
  std::string failure = feed.no_work_buffer ? "the capture had no work buffer to read into (out of "
                                              "memory)"
                                            : input->failure();
  if (!failure.empty()) {
    return Fail("{}: {}; the capture ended there, and {} records status {}", options.input, failure,
                options.output, TRACE_INPUT_FAILED);
  }
  WarnOfLeftover(*input, format);
  if (std::string mismatch = FormatMismatch(format, feed.first_bytes(), feed.bytes_taken.load(),
                                            static_cast<uint64_t>(records_after - records_before));
      !mismatch.empty()) {
    Warn("the input does not look like {}: {}", FormatName(format), mismatch);
  }
  if (!IsDecodedFormat(format)) ReportPartialRecord(options.output);
  if (!options.quiet) {
    uint64_t read = input->bytes_read(), taken = feed.bytes_taken.load();
    std::string bytes =
        read == taken ? fmt::format("{} read", Counted(read, "byte"))
                      : fmt::format("{} read, the first {} taken", Counted(read, "byte"), taken);
    std::string into = options.temporary_output && !options.temporary_kept
                           ? ""
                           : fmt::format(" into {}, which holds {}", options.output,
                                         Counted(static_cast<uint64_t>(records_after), "record"));
    Say(fmt::format("quorvental: {}{} from {} ({}){}\n", StopText(stop),
                    Counted(static_cast<uint64_t>(records_after - records_before), "record"),
                    InputName(options), bytes, into));
  }
  return kExitOk;
}

}  // namespace qv::cli
