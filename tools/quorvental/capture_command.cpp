// capture: a ClassQuorvental capture whose input callback takes the bytes of a
// file, a named pipe or standard input.
#include <quorvental/quorvental.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "capture_file.h"
#include "cli.h"
#include "system_io.h"

namespace qv::cli {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kRingBytes = 1u << 20;  // a multiple of every unit, so none straddles its end
// How long the input callback waits for a pipe's next bytes. The capture pauses
// after a read that gives nothing, which would let a fast pipe deliver at most
// one ring per pause; a short wait rides over the gaps between its reads.
constexpr auto kPipeWait = std::chrono::milliseconds(5);
// How soon the command sees the end of a capture, or a Ctrl-C; a look costs nothing.
constexpr auto kPollInterval = std::chrono::milliseconds(10);
constexpr auto kProgressInterval = std::chrono::milliseconds(250);
constexpr int64_t kNothingYet = 0;
constexpr int64_t kEnded = -1;
constexpr int64_t kFailed = -2;

// What the capture's input callback takes its bytes from, in whole units (trace
// words, packets or bytes), and how the input ended, for the command to report.
class CaptureInput {
 public:
  explicit CaptureInput(size_t unit) : unit_(unit) {}
  CaptureInput(const CaptureInput&) = delete;
  CaptureInput& operator=(const CaptureInput&) = delete;
  virtual ~CaptureInput() = default;

  // Whole units into `data`, at most `capacity` bytes: the bytes taken,
  // kNothingYet, kEnded or kFailed.
  virtual int64_t Take(uint8_t* data, size_t capacity) = 0;

  uint64_t bytes_read() const { return bytes_read_.load(); }

  // After the capture: why reading failed, and bytes that made no whole unit.
  std::string failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
  }
  size_t leftover() const {
    std::lock_guard lock(mutex_);
    return leftover_;
  }

 protected:
  size_t WholeUnits(size_t bytes) const { return bytes / unit_ * unit_; }
  void CountRead(int64_t bytes) { bytes_read_ += static_cast<uint64_t>(bytes); }

  // The reader saw the end of the input, or a failure.
  void End(bool failed, const std::string& why) {
    std::lock_guard lock(mutex_);
    EndLocked(failed, why);
  }
  void EndLocked(bool failed, const std::string& why) {
    ended_ = true;
    failed_ = failed;
    failure_ = why;
  }
  // Once the input has ended and its whole units are taken: the last answer.
  int64_t EndResultLocked() const { return failed_ ? kFailed : kEnded; }

  const size_t unit_;
  mutable std::mutex mutex_;
  bool ended_ = false;  // these four guarded by mutex_
  bool failed_ = false;
  std::string failure_;
  size_t leftover_ = 0;

 private:
  std::atomic<uint64_t> bytes_read_{0};
};

// A regular file, read on the capture's own thread straight into its work
// buffer: such a read never waits for a writer, so it cannot hold up a stop.
class FileInput final : public CaptureInput {
 public:
  FileInput(const std::string& path, size_t unit) : CaptureInput(unit) {
    std::string error;
    if (!source_.Open(path, &error)) End(true, "cannot open it: " + error);
  }

  bool is_regular_file() const { return source_.IsRegularFile(); }

  int64_t Take(uint8_t* data, size_t capacity) override {
    std::lock_guard lock(mutex_);
    if (ended_) return EndResultLocked();
    size_t want = WholeUnits(capacity);
    size_t got = 0;
    std::string error;
    // Reading on only completes a unit that a short read cut.
    while (got == 0 || got % unit_ != 0) {
      int64_t n = source_.Read(data + got, want - got, &error);
      if (n <= 0) {
        EndLocked(n < 0, error);
        break;
      }
      CountRead(n);
      got += static_cast<size_t>(n);
    }
    size_t whole = WholeUnits(got);
    leftover_ = got - whole;  // bytes past a whole unit remain only once the input ended
    return whole > 0 ? static_cast<int64_t>(whole) : EndResultLocked();
  }

 private:
  InputSource source_;
};

// Any other input (a pipe, a terminal), read on a thread of its own into a
// bounded ring: the capture's input callback waits at most kPipeWait, so a stop
// is never held up by a pipe that has nothing to give. The thread may still sit
// in a read when the command ends.
class InputPump final : public CaptureInput {
 public:
  InputPump(std::string path, size_t unit)
      : CaptureInput(unit), path_(std::move(path)), ring_(new uint8_t[kRingBytes]) {}

  void Start() {
    std::thread([this] { ReadAll(); }).detach();
  }

  int64_t Take(uint8_t* data, size_t capacity) override {
    uint64_t head = 0;
    size_t take = 0;
    {
      std::unique_lock lock(mutex_);
      data_.wait_for(lock, kPipeWait, [this] { return tail_ - head_ >= unit_ || ended_; });
      size_t queued = static_cast<size_t>(tail_ - head_);
      take = WholeUnits(queued < capacity ? queued : capacity);
      if (take == 0) {
        if (!ended_) return kNothingYet;
        leftover_ = queued;
        return EndResultLocked();
      }
      head = head_;
    }
    // Outside the lock: the pump writes only past the tail, never these bytes.
    size_t at = static_cast<size_t>(head % kRingBytes);
    size_t first = std::min(take, kRingBytes - at);
    std::copy_n(ring_.get() + at, first, data);
    std::copy_n(ring_.get(), take - first, data + first);
    {
      std::lock_guard lock(mutex_);
      head_ += take;
    }
    room_.notify_one();
    return static_cast<int64_t>(take);
  }

 private:
  // Reads straight into the ring's free room, as much as one read gives.
  void ReadAll() {
    InputSource source;
    std::string error;
    if (!source.Open(path_, &error)) return Finish(true, "cannot open it: " + error);
    for (;;) {
      size_t at = 0, room = 0;
      {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [this] { return tail_ - head_ < kRingBytes; });
        at = static_cast<size_t>(tail_ % kRingBytes);
        room = std::min(kRingBytes - static_cast<size_t>(tail_ - head_), kRingBytes - at);
      }
      int64_t n = source.Read(ring_.get() + at, room, &error);
      if (n <= 0) return Finish(n < 0, error);
      CountRead(n);
      {
        std::lock_guard lock(mutex_);
        tail_ += static_cast<uint64_t>(n);
      }
      data_.notify_one();
    }
  }

  void Finish(bool failed, const std::string& why) {
    End(failed, why);
    data_.notify_one();
  }

  const std::string path_;
  const std::unique_ptr<uint8_t[]> ring_;
  std::condition_variable room_;  // the capture took bytes
  std::condition_variable data_;  // the pump read bytes, or the input ended
  uint64_t head_ = 0;             // bytes taken and bytes read, guarded by mutex_
  uint64_t tail_ = 0;
};

// Kept to the end of the process, since a pump's thread may still sit in a read.
CaptureInput* OpenInput(const std::string& path, size_t unit) {
  std::error_code ec;
  if (path == "-" || std::filesystem::is_regular_file(path, ec)) {
    auto file = std::make_unique<FileInput>(path, unit);
    if (file->is_regular_file()) return file.release();
  }
  auto* pump = new InputPump(path, unit);
  pump->Start();
  return pump;
}

// The input callback is a plain function, so what it reads lives here; set
// before the capture starts.
std::atomic<CaptureInput*> input_source{nullptr};
std::atomic<int32_t> input_format{TRACE_FORMAT_RAW};
std::atomic<size_t> input_unit{1};
std::atomic<bool> no_work_buffer{false};  // the capture offered no room for a whole unit

int32_t ReadInput(int32_t op, int32_t count, uint8_t* data, int32_t* out) {
  if (op == TRACE_IN_FORMAT) {
    if (out != nullptr) *out = input_format.load();
    return 0;
  }
  if (op != TRACE_IN_READ) return 0;
  size_t unit = input_unit.load();
  if (data == nullptr || count < static_cast<int32_t>(unit)) {
    no_work_buffer = true;
    return kInputReadFailed;
  }
  int64_t taken = input_source.load()->Take(data, static_cast<size_t>(count));
  if (taken == kEnded) return TRACE_INPUT_END;
  if (taken == kFailed) return kInputReadFailed;
  // Serial input is counted in trace words, everything else in bytes.
  return static_cast<int32_t>(input_format.load() == TRACE_FORMAT_SERIAL ? taken / 8 : taken);
}

// Every address the serial decoder maps stays as it is.
int32_t AcceptAddress(int32_t, uint8_t*, uint8_t*) {
  return 0;
}

size_t UnitOf(int32_t format) {
  if (format == TRACE_FORMAT_SERIAL) return 8;
  if (IsDecodedFormat(format)) return 32;
  return 1;
}

int64_t RecordsOnFile(ClassQuorvental& stream) {
  int32_t first = 0, last = -1;
  stream.GetCurrentRange(&first, &last);
  return last >= first ? int64_t{last} - first + 1 : 0;
}

// One line on standard error, rewritten while the capture runs.
class Progress {
 public:
  Progress(bool shown, uint32_t base_records) : shown_(shown), base_records_(base_records) {}

  void Update(ClassQuorvental& stream, uint64_t bytes) {
    Clock::time_point now = Clock::now();
    if (!shown_ || now - last_ < kProgressInterval) return;
    last_ = now;
    double seconds = std::chrono::duration<double>(now - start_).count();
    int64_t records =
        int64_t{static_cast<uint32_t>(stream.StatusInputStream(TRACE_STATUS_RECORDS, nullptr))} -
        base_records_;
    fmt::print(stderr, "\r{:>12} bytes read  {:>10} records  {:>8.1f} KiB/s  {:>6.1f} s   ", bytes,
               records < 0 ? 0 : records, seconds > 0 ? bytes / 1024.0 / seconds : 0.0, seconds);
    printed_ = true;
  }

  void Finish() {
    if (printed_) fmt::print(stderr, "\n");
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

// What appending would do to `file` when its header does not describe it or
// its records are of another format or size; empty when the capture fits.
std::string AppendConflict(const CaptureFile& file, int32_t format, uint32_t record_size) {
  const CaptureHeader& h = file.header;
  if (h.totalLength != file.length) {
    return fmt::format(
        "{} is {} bytes long, but its header counts {}: a capture of it has not finished (it is "
        "still running, or it crashed; quorvental recover rewrites the header), or the file was "
        "changed since, and the records appended would be counted out of step",
        file.path, file.length, h.totalLength);
  }
  if (h.recordSize != record_size) {
    return fmt::format(
        "{} counts records of {} bytes and this capture's are {}: every record appended would be "
        "counted out of step",
        file.path, h.recordSize, record_size);
  }
  if (h.format != format && file.length > kHeaderBytes) {
    return fmt::format(
        "{} holds records of format {} ({}) and this capture's are format {} ({}): its header "
        "names one format for the whole file, so the earlier records would be relabelled",
        file.path, h.format, FormatName(h.format), format, FormatName(format));
  }
  uint64_t loose = file.LooseBytes(h.recordSize);
  if (IsDecodedFormat(format) && loose != 0) {
    return fmt::format(
        "{} ends in {} bytes that make no whole record, so the records appended would be out of "
        "step (quorvental recover --trim cuts them off)",
        file.path, loose);
  }
  return {};
}

// Checks the input and the output before the capture touches either: kExitOk
// with `plan` set, or the exit status after saying what is wrong.
int PlanCapture(const CaptureOptions& options, int32_t format, CapturePlan* plan) {
  std::error_code ec;
  const std::string& output = options.output;
  if (options.input != "-") {
    if (!std::filesystem::exists(options.input, ec))
      return Fail("{}: no such input", options.input);
    if (std::filesystem::is_directory(options.input, ec))
      return Fail("{}: is a directory, not an input", options.input);
  }
  if (std::filesystem::is_directory(output, ec))
    return Fail("{}: is a directory, not a capture file", output);
  bool output_exists = std::filesystem::exists(output, ec);
  if (output_exists &&
      (options.input == "-" ? StandardInputIs(output)
                            : std::filesystem::equivalent(options.input, output, ec))) {
    return Fail("{} is both the input and the output of the capture; name another output", output);
  }
  if (options.input != "-" && std::filesystem::is_regular_file(options.input, ec)) {
    InputSource probe;  // a named pipe is opened only by the capture, since opening one waits
    std::string error;
    if (!probe.Open(options.input, &error))
      return Fail("{}: cannot open it: {}", options.input, error);
  }

  plan->record_size = IsDecodedFormat(format) ? kTraceRecordBytes : options.record_size;
  plan->start_length = kHeaderBytes;
  if (options.new_file || !output_exists || std::filesystem::file_size(output, ec) == 0) {
    return kExitOk;
  }
  CaptureFile existing;
  std::string error;
  if (!LoadCaptureFile(output, &existing, &error)) return Fail("{}", error);
  if (!existing.has_header) {
    return Fail("{}: {} bytes, too short for a capture file; --new overwrites it", output,
                existing.length);
  }
  const CaptureHeader& h = existing.header;
  if (!IsRecognisedHeader(h)) {
    return Fail("{}: not a capture file (marker 0x{:08X}, recordSize {}); --new overwrites it",
                output, h.marker, h.recordSize);
  }
  // A raw capture without --record-size counts in the size the file has.
  if (!IsDecodedFormat(format) && !options.record_size_given) plan->record_size = h.recordSize;
  std::string conflict = AppendConflict(existing, format, plan->record_size);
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
void ReportPartialRecord(const std::string& path, uint32_t record_size) {
  CaptureFile file;
  std::string ignored;
  if (!LoadCaptureFile(path, &file, &ignored) || !file.has_header || record_size == 0) return;
  uint64_t loose = file.LooseBytes(record_size);
  if (loose == 0) return;
  Warn(
      "{}: its last {} bytes make no whole record of {} bytes; they stay in the file, uncounted "
      "until a capture appended to it completes the record",
      path, loose, record_size);
}

}  // namespace

int RunCapture(const CaptureOptions& options) {
  int32_t format = *ParseFormat(options.format);
  WarnOfUnnamedFormat(format);
  if (IsDecodedFormat(format) && options.record_size_given &&
      options.record_size != kTraceRecordBytes) {
    fmt::print(stderr,
               "quorvental: records of format {} are 13 bytes; --record-size is for raw "
               "captures\n",
               FormatName(format));
    return kExitUsage;
  }
  CapturePlan plan{};
  if (int refused = PlanCapture(options, format, &plan); refused != kExitOk) return refused;
  uint32_t record_size = plan.record_size;

  ClassQuorvental stream(0, options.output.c_str(), record_size, AcceptAddress);
  int64_t records_before = options.new_file ? 0 : RecordsOnFile(stream);
  CaptureInput* input = OpenInput(options.input, UnitOf(format));
  input_format = format;
  input_unit = UnitOf(format);
  input_source = input;
  CatchInterrupt();

  stream.SetReadPacing(options.paced ? TRACE_PACING_EVERY_READ : TRACE_PACING_WHEN_IDLE);
  int result = stream.StartInputStream(options.new_file ? TRACE_START_NEW_FILE : 0, ReadInput);
  if (result == TRACE_E_FILE)
    return Fail("{}: cannot open or create the capture file", options.output);
  if (result != 0) return Fail("{}: the capture did not start (result {})", options.output, result);

  Progress progress(!options.quiet && StandardErrorIsTerminal(), plan.start_length / record_size);
  bool stopped = false;
  while (stream.StatusInputStream(TRACE_STATUS_STATE, nullptr) != STREAM_IDLE) {
    if (Interrupted()) {
      stream.StopInputStream();
      stopped = true;
      break;
    }
    std::this_thread::sleep_for(kPollInterval);
    progress.Update(stream, input->bytes_read());
  }
  progress.Finish();

  int64_t records_after = RecordsOnFile(stream);
  std::string failure = no_work_buffer ? "the capture had no work buffer to read into (out of "
                                         "memory)"
                                       : input->failure();
  if (!stopped && !failure.empty()) {
    return Fail("{}: {}; the capture ended there, and {} records status {}", options.input, failure,
                options.output, kInputReadFailed);
  }
  if (input->leftover() > 0) {
    Warn("the input ended with {} bytes that make no whole {}; they were not captured",
         input->leftover(), format == TRACE_FORMAT_SERIAL ? "trace word" : "packet");
  }
  if (!IsDecodedFormat(format)) ReportPartialRecord(options.output, record_size);
  if (!options.quiet) {
    fmt::print(stderr, "quorvental: {}{} records from {} ({} bytes read) into {}, which holds {}\n",
               stopped ? "stopped; captured " : "captured ", records_after - records_before,
               options.input == "-" ? "standard input" : options.input, input->bytes_read(),
               options.output, records_after);
  }
  return kExitOk;
}

}  // namespace qv::cli
