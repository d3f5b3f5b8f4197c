// Captures through the public interface against the direct system calls that
// do the least the same job needs: the capture file read back against open,
// two reads and close; whole unpaced captures (raw, packet, format 1, from
// memory) against pwrite of the bytes they leave on file; format 1 to a
// discarding output callback against the same capture to a file; the
// quorvental command against cp; and the default pacing.
#include <benchmark/benchmark.h>
#include <quorvental/capture.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "capture/decoders/packet_decoder.h"
#include "capture/decoders/serial_decoder_fast.h"
#include "capture/file/capture_file.h"
#include "synth/program.h"
#include "system_calls.h"

namespace qv::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kRecord = 13;

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A capture file of `records` records, as a capture of format 2 leaves it.
void WriteCaptureFile(const char* name, uint32_t records) {
  qv_file_header header = capture::kEmptyHeader;
  header.format = TRACE_FORMAT_PACKET;
  header.recordSize = kRecord;
  capture::StartFreshHeader(header);
  capture::CloseHeader(header, TRACE_FORMAT_PACKET, QV_FILE_HEADER_SIZE + records * kRecord);
  std::vector<uint8_t> bytes(QV_FILE_HEADER_SIZE + static_cast<size_t>(records) * kRecord);
  capture::EncodeHeader(header, bytes.data());
  for (size_t i = QV_FILE_HEADER_SIZE; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  int fd = sys::CreateFile(name);
  sys::WriteAt(fd, bytes.data(), bytes.size(), 0);
  sys::Close(fd);
}

constexpr const char* kReadBackName = "bench_read_back.qvd";
constexpr uint32_t kFileRecords = 100000;
constexpr int32_t kReadRecords = 100;
constexpr int32_t kReadStart = 54321;

void BM_CaptureGetRecords(benchmark::State& state) {
  WriteCaptureFile(kReadBackName, kFileRecords);
  ClassQuorvental stream(0, kReadBackName, kRecord, nullptr);
  std::vector<uint8_t> out(kReadRecords * kRecord);
  for (auto _ : state)
    benchmark::DoNotOptimize(stream.GetRecords(kReadStart, kReadRecords, out.data()));
}
BENCHMARK(BM_CaptureGetRecords);

// What GetRecords must do at the least: the header says where the records
// are and how many there are.
void BM_OpenTwoReadsClose(benchmark::State& state) {
  WriteCaptureFile(kReadBackName, kFileRecords);
  uint8_t header[QV_FILE_HEADER_SIZE];
  std::vector<uint8_t> out(kReadRecords * kRecord);
  for (auto _ : state) {
    int fd = sys::OpenForReading(kReadBackName);
    sys::ReadAt(fd, header, sizeof header, 0);
    sys::ReadAt(fd, out.data(), out.size(), QV_FILE_HEADER_SIZE + int64_t{kReadStart} * kRecord);
    sys::Close(fd);
    benchmark::DoNotOptimize(header[0]);
  }
}
BENCHMARK(BM_OpenTwoReadsClose);

Compare read_back({"Capture file GetRecords vs open, read header, read records, close",
                   "BM_CaptureGetRecords", "BM_OpenTwoReadsClose", 1.15, Goal::kAtMost,
                   "100 records"});

// The input of a capture: `pattern` repeated until `total` bytes have gone,
// in reads as large as the work buffer (at most `read_limit`), counted in
// trace words or bytes. `ended` is set when the input has told the end.
struct Feed {
  const std::vector<uint8_t>* pattern = nullptr;
  uint64_t total = 0;
  int32_t format = TRACE_FORMAT_RAW;
  int32_t unit = 1;
  uint64_t sent = 0;
  std::atomic<bool> ended{false};

  void Start(const std::vector<uint8_t>& data, uint64_t bytes, int32_t inputFormat,
             int32_t inputUnit) {
    pattern = &data;
    total = bytes;
    format = inputFormat;
    unit = inputUnit;
    sent = 0;
    ended = false;
  }
} feed;

int32_t FeedInput(int32_t op, int32_t count, uint8_t* data, int32_t* out) {
  if (op == TRACE_IN_FORMAT) {
    *out = feed.format;
    return 0;
  }
  if (feed.sent >= feed.total) {
    feed.ended = true;
    return TRACE_INPUT_END;
  }
  uint64_t want = std::min<uint64_t>(static_cast<uint64_t>(count), feed.total - feed.sent);
  want -= want % static_cast<uint64_t>(feed.unit);
  const std::vector<uint8_t>& pattern = *feed.pattern;
  for (uint64_t done = 0; done < want;) {
    uint64_t at = (feed.sent + done) % pattern.size();
    uint64_t part = std::min(want - done, pattern.size() - at);
    std::memcpy(data + done, pattern.data() + at, part);
    done += part;
  }
  feed.sent += want;
  return static_cast<int32_t>(want / static_cast<uint64_t>(feed.unit));
}

int32_t AcceptEveryAddress(int32_t, uint8_t*, uint8_t*) {
  return 0;
}
const capture::MapCall kAcceptEveryAddress = capture::ClassicMap(AcceptEveryAddress);

// A host that takes every delivery and keeps nothing.
int32_t DiscardOutput(int32_t, int32_t, uint8_t*) {
  return 0;
}

constexpr uint64_t kInputBytes = 64u << 20;
constexpr size_t kPatternBytes = 2u << 20;  // repeated 32 times
constexpr int32_t kWorkBufferBytes = 128 * 1024;
constexpr const char* kCaptureName = "bench_capture.qvd";

const std::vector<uint8_t>& RawPattern() {
  static const std::vector<uint8_t> pattern = [] {
    std::vector<uint8_t> bytes(kPatternBytes);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 31 + (i >> 12));
    return bytes;
  }();
  return pattern;
}

const std::vector<uint8_t>& SerialPattern() {
  static const std::vector<uint8_t> pattern = [] {
    synth::ProgramTrace trace = synth::GenerateProgram(
        synth::TraceFormat::kSerial, kPatternBytes / capture::kTraceWordBytes * 24, 43);
    trace.input.resize(kPatternBytes);
    return trace.input;
  }();
  return pattern;
}

// Packets of kind 2, each of which makes a record.
const std::vector<uint8_t>& PacketPattern() {
  static const std::vector<uint8_t> pattern = [] {
    std::vector<uint8_t> bytes(kPatternBytes, 0);
    for (size_t at = 0; at < bytes.size(); at += capture::kPacketBytes) {
      capture::StoreLe32(&bytes[at + 8], 2);
      capture::StoreLe32(&bytes[at + 16], static_cast<uint32_t>(at));
    }
    return bytes;
  }();
  return pattern;
}

// A file-mode sink that keeps what it is given, or only counts it.
class Collect final : public capture::DecoderOutput {
 public:
  explicit Collect(bool keep) : keep_(keep) {}
  bool to_host() const override { return false; }
  uint32_t Write(const uint8_t* data, uint32_t length) override {
    if (keep_) bytes.insert(bytes.end(), data, data + length);
    written += length;
    return length;
  }
  int32_t AskCapacity() override { return 0; }
  int32_t Deliver(uint8_t*, int32_t) override { return 0; }
  std::vector<uint8_t> bytes;
  int64_t written = 0;

 private:
  bool keep_;
};

// The records that one pass over the serial pattern decodes to.
const std::vector<uint8_t>& SerialRecordPattern() {
  static const std::vector<uint8_t> records = [] {
    auto decoder = std::make_unique<capture::FastSerialDecoder>(&kAcceptEveryAddress);
    decoder->Reset();
    Collect sink(true);
    const std::vector<uint8_t>& words = SerialPattern();
    constexpr int32_t kChunkWords = kWorkBufferBytes / capture::kTraceWordBytes;
    for (size_t at = 0; at < words.size(); at += kWorkBufferBytes) {
      decoder->Decode(words.data() + at, kChunkWords, sink);
    }
    return std::move(sink.bytes);
  }();
  return records;
}

// Bytes of records that a whole capture of the serial input leaves on file:
// what the decoder makes of the 64 MiB in reads of a work buffer. Known
// before either the capture or its baseline runs, so that the two may run in
// any order (--benchmark_enable_random_interleaving); the capture checks it.
int64_t SerialRecordsBytes() {
  static const int64_t bytes = [] {
    auto decoder = std::make_unique<capture::FastSerialDecoder>(&kAcceptEveryAddress);
    decoder->Reset();
    Collect sink(false);
    const std::vector<uint8_t>& words = SerialPattern();
    constexpr int32_t kChunkWords = kWorkBufferBytes / capture::kTraceWordBytes;
    for (uint64_t at = 0; at < kInputBytes; at += kWorkBufferBytes) {
      decoder->Decode(words.data() + at % words.size(), kChunkWords, sink);
    }
    return sink.written;
  }();
  return bytes;
}

// Every packet of the input makes a record.
constexpr int64_t kPacketRecordsBytes =
    static_cast<int64_t>(kInputBytes / capture::kPacketBytes) * kRecord;

// The records of the packet pattern: the value and a plain kind, zeros after.
const std::vector<uint8_t>& PacketRecordPattern() {
  static const std::vector<uint8_t> records = [] {
    const std::vector<uint8_t>& packets = PacketPattern();
    std::vector<uint8_t> bytes(packets.size() / capture::kPacketBytes * kRecord, 0);
    for (size_t i = 0; i < packets.size() / capture::kPacketBytes; ++i) {
      std::memcpy(&bytes[i * kRecord], &packets[i * capture::kPacketBytes + 16], 4);
    }
    return bytes;
  }();
  return records;
}

struct Cost {
  double cpu = 0;   // user plus system seconds of the process, the worker included
  double wall = 0;  // from the start to the capture's end
  int64_t file_bytes = 0;
};

// One unpaced capture to its end. A watcher thread notes the end within
// `poll`; the CPU it spends polling counts too, so CPU-measured captures poll
// seldom.
Cost RunCapture(AddressMapProc addressMap, OutputStreamProc output, std::chrono::microseconds poll,
                int32_t pacing = TRACE_PACING_WHEN_IDLE) {
  sys::Remove(kCaptureName);
  ClassQuorvental stream(0, kCaptureName, kRecord, addressMap);
  stream.SetReadPacing(pacing);
  Cost cost;
  double cpu_before = ProcessCpuSeconds();
  Clock::time_point start = Clock::now();
  std::thread watcher([&] {
    while (!feed.ended.load() ||
           stream.StatusInputStream(TRACE_STATUS_STATE, nullptr) != STREAM_IDLE) {
      std::this_thread::sleep_for(poll);
    }
    cost.wall = Since(start);
  });
  output != nullptr ? stream.StartInputStream(TRACE_START_NEW_FILE, FeedInput, output)
                    : stream.StartInputStream(TRACE_START_NEW_FILE, FeedInput);
  watcher.join();
  cost.cpu = ProcessCpuSeconds() - cpu_before;
  int fd = sys::OpenForReading(kCaptureName);
  uint8_t header[QV_FILE_HEADER_SIZE] = {};
  sys::ReadAt(fd, header, sizeof header, 0);
  sys::Close(fd);
  cost.file_bytes = capture::LoadLe32(header + 4);  // the header's total length
  return cost;
}

constexpr auto kWallPoll = std::chrono::microseconds(20);
constexpr auto kCpuPoll = std::chrono::milliseconds(2);

// A capture whose file holds other than `expected` bytes of records.
void CheckRecordBytes(benchmark::State& state, const Cost& cost, int64_t expected) {
  int64_t records = cost.file_bytes - QV_FILE_HEADER_SIZE;
  if (records != expected) {
    state.SkipWithError(("the capture left " + std::to_string(records) + " bytes of records, not " +
                         std::to_string(expected))
                            .c_str());
  }
}

void BM_RawCaptureWall(benchmark::State& state) {
  for (auto _ : state) {
    feed.Start(RawPattern(), kInputBytes, TRACE_FORMAT_RAW, 1);
    state.SetIterationTime(RunCapture(nullptr, nullptr, kWallPoll).wall);
  }
  sys::Remove(kCaptureName);
}
BENCHMARK(BM_RawCaptureWall)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_SerialCaptureCpu(benchmark::State& state) {
  Cost cost;
  for (auto _ : state) {
    feed.Start(SerialPattern(), kInputBytes, TRACE_FORMAT_SERIAL, capture::kTraceWordBytes);
    cost = RunCapture(AcceptEveryAddress, nullptr, kCpuPoll);
    state.SetIterationTime(cost.cpu);
  }
  CheckRecordBytes(state, cost, SerialRecordsBytes());
  state.counters["file MiB"] = static_cast<double>(cost.file_bytes) / (1 << 20);
  sys::Remove(kCaptureName);
}
BENCHMARK(BM_SerialCaptureCpu)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_SerialCaptureToHostCpu(benchmark::State& state) {
  for (auto _ : state) {
    feed.Start(SerialPattern(), kInputBytes, TRACE_FORMAT_SERIAL, capture::kTraceWordBytes);
    state.SetIterationTime(RunCapture(AcceptEveryAddress, DiscardOutput, kCpuPoll).cpu);
  }
}
BENCHMARK(BM_SerialCaptureToHostCpu)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_PacketCaptureCpu(benchmark::State& state) {
  Cost cost;
  for (auto _ : state) {
    feed.Start(PacketPattern(), kInputBytes, TRACE_FORMAT_PACKET, 1);
    cost = RunCapture(nullptr, nullptr, kCpuPoll);
    state.SetIterationTime(cost.cpu);
  }
  CheckRecordBytes(state, cost, kPacketRecordsBytes);
  sys::Remove(kCaptureName);
}
BENCHMARK(BM_PacketCaptureCpu)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// A fresh file that gets a header and `bytes` of `pattern` repeated (at most
// its first 2 MiB, so that the source stays in the cache as the capture's
// blocks do), in writes of `block` bytes; its wall and CPU time.
Cost WriteDirectly(const std::vector<uint8_t>& pattern, int64_t bytes, size_t block) {
  constexpr const char* kName = "bench_direct.qvd";
  sys::Remove(kName);
  size_t period =
      pattern.size() <= kPatternBytes ? pattern.size() : kPatternBytes / kRecord * kRecord;
  // The period repeated, so that every write is one piece of memory.
  static std::vector<uint8_t> blocks;
  blocks.resize(period + block);
  for (size_t at = 0; at < blocks.size(); ++at) blocks[at] = pattern[at % period];
  uint8_t header[QV_FILE_HEADER_SIZE] = {};
  Cost cost;
  double cpu_before = ProcessCpuSeconds();
  Clock::time_point start = Clock::now();
  int fd = sys::CreateFile(kName);
  sys::WriteAt(fd, header, sizeof header, 0);
  for (int64_t done = 0; done < bytes;) {
    size_t length =
        static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(block), bytes - done));
    sys::WriteAt(fd, blocks.data() + done % static_cast<int64_t>(period), length,
                 QV_FILE_HEADER_SIZE + done);
    done += static_cast<int64_t>(length);
  }
  sys::Close(fd);
  cost.wall = Since(start);
  cost.cpu = ProcessCpuSeconds() - cpu_before;
  sys::Remove(kName);
  return cost;
}

void BM_PwriteRawWall(benchmark::State& state) {
  for (auto _ : state) {
    state.SetIterationTime(WriteDirectly(RawPattern(), kInputBytes, kWorkBufferBytes).wall);
  }
}
BENCHMARK(BM_PwriteRawWall)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// The records of the format-1 capture, in writes of range(0) bytes.
void BM_PwriteSerialRecordsCpu(benchmark::State& state) {
  for (auto _ : state) {
    state.SetIterationTime(WriteDirectly(SerialRecordPattern(), SerialRecordsBytes(),
                                         static_cast<size_t>(state.range(0)))
                               .cpu);
  }
}
BENCHMARK(BM_PwriteSerialRecordsCpu)
    ->Arg(64 << 10)
    ->Arg(128 << 10)
    ->Arg(256 << 10)
    ->Arg(1 << 20)
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

void BM_PwritePacketRecordsCpu(benchmark::State& state) {
  for (auto _ : state) {
    state.SetIterationTime(
        WriteDirectly(PacketRecordPattern(), kPacketRecordsBytes, kWorkBufferBytes).cpu);
  }
}
BENCHMARK(BM_PwritePacketRecordsCpu)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

const std::string kManual = "/iterations:2/manual_time";

Compare raw_capture({"Unpaced raw capture vs pwrite of the same bytes, wall",
                     "BM_RawCaptureWall/iterations:5/manual_time",
                     "BM_PwriteRawWall/iterations:5/manual_time", 1.5, Goal::kAtMost,
                     "64 MiB in 128 KiB reads"});
Compare serial_capture({"Unpaced format-1 capture to a file vs pwrite of its records, CPU",
                        "BM_SerialCaptureCpu" + kManual,
                        "BM_PwriteSerialRecordsCpu/131072" + kManual, 1.5, Goal::kAtMost,
                        "64 MiB of words"});
Compare serial_to_host({"Format-1 capture to a discarding callback vs to a file, CPU",
                        "BM_SerialCaptureToHostCpu" + kManual, "BM_SerialCaptureCpu" + kManual, 0.6,
                        Goal::kAtMost, "64 MiB of words"});
Compare packet_capture({"Unpaced packet capture to a file vs pwrite of its records, CPU",
                        "BM_PacketCaptureCpu/iterations:3/manual_time",
                        "BM_PwritePacketRecordsCpu/iterations:3/manual_time", 0, Goal::kAtMost,
                        "64 MiB of packets"});

struct WriteSizeComparisons {
  WriteSizeComparisons() {
    const char* const kSizes[] = {"64 KiB", "256 KiB", "1 MiB"};
    const int kBytes[] = {64 << 10, 256 << 10, 1 << 20};
    for (int i = 0; i < 3; ++i) {
      Compare({std::string("pwrite of the format-1 records in ") + kSizes[i] +
                   " vs 128 KiB writes, CPU",
               "BM_PwriteSerialRecordsCpu/" + std::to_string(kBytes[i]) + kManual,
               "BM_PwriteSerialRecordsCpu/131072" + kManual, 0, Goal::kAtMost,
               "the records of 64 MiB of words"});
    }
  }
} write_size_comparisons;

// The command line: `quorvental capture` of a raw file against cp of it.
constexpr const char* kCommandInput = "bench_command_input.bin";

void MakeCommandInput() {
  static bool made = false;
  if (made) return;
  int fd = sys::CreateFile(kCommandInput);
  for (uint64_t at = 0; at < kInputBytes; at += kPatternBytes) {
    sys::WriteAt(fd, RawPattern().data(), kPatternBytes, static_cast<int64_t>(at));
  }
  sys::Close(fd);
  made = true;
}

void TimeProgram(benchmark::State& state, const std::vector<std::string>& argv,
                 const char* output) {
  MakeCommandInput();
  for (auto _ : state) {
    sys::Remove(output);
    Clock::time_point start = Clock::now();
    if (sys::RunProgram(argv) != 0) {
      state.SkipWithError(("failed: " + argv[0]).c_str());
      return;
    }
    state.SetIterationTime(Since(start));
  }
  sys::Remove(output);
}

void BM_CommandCapture(benchmark::State& state) {
#ifdef QV_BENCH_COMMAND
  TimeProgram(state,
              {QV_BENCH_COMMAND, "capture", "--format", "raw", "--new", "--quiet", "-o",
               "bench_command.qvd", kCommandInput},
              "bench_command.qvd");
#else
  state.SkipWithError("built without the quorvental command");
#endif
}
BENCHMARK(BM_CommandCapture)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_CopyFile(benchmark::State& state) {
  TimeProgram(state, {"cp", kCommandInput, "bench_copy.bin"}, "bench_copy.bin");
}
BENCHMARK(BM_CopyFile)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

Compare command_capture({"quorvental capture of a raw file vs cp of it, wall",
                         "BM_CommandCapture/iterations:5/manual_time",
                         "BM_CopyFile/iterations:5/manual_time", 2, Goal::kAtMost, "64 MiB"});

// The specified pacing, as every capture has it unless the host opts out:
// 10 full reads take at least the 9 pauses between them.
void BM_PacedReads(benchmark::State& state) {
  for (auto _ : state) {
    feed.Start(RawPattern(), 10 * kWorkBufferBytes, TRACE_FORMAT_RAW, 1);
    state.SetIterationTime(RunCapture(nullptr, nullptr, kWallPoll, TRACE_PACING_EVERY_READ).wall);
  }
  sys::Remove(kCaptureName);
}
BENCHMARK(BM_PacedReads)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

Compare paced_reads({"Default pacing: a capture of 10 full reads, wall",
                     "BM_PacedReads/iterations:3/manual_time", "", 0.18, Goal::kAtLeastSeconds,
                     "10 reads of 128 KiB"});

}  // namespace
}  // namespace qv::bench
