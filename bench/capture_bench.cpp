// The capture file read back, against one open, read and close of the same
// bytes; and a whole capture of a 64 MiB format-1 trace through the public
// interface, in CPU time, against a raw capture that writes the same bytes.
#include <benchmark/benchmark.h>
#include <quorvental/capture.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "capture/capture_file.h"
#include "capture/serial_decoder_fast.h"
#include "platform/fault.h"
#include "platform/file.h"
#include "synth/program.h"

namespace qv::bench {
namespace {

constexpr uint32_t kRecord = 13;

// A capture file of `records` records, as a capture of format 2 leaves it.
void WriteCaptureFile(const char* name, uint32_t records) {
  capture::TraceFileHeader header;
  header.format = TRACE_FORMAT_PACKET;
  header.recordSize = kRecord;
  capture::StartFreshHeader(header);
  capture::CloseHeader(header, TRACE_FORMAT_PACKET, capture::kHeaderBytes + records * kRecord);
  std::vector<uint8_t> bytes(capture::kHeaderBytes + static_cast<size_t>(records) * kRecord);
  capture::EncodeHeader(header, bytes.data());
  for (size_t i = capture::kHeaderBytes; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  std::FILE* file = std::fopen(name, "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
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

void BM_OpenReadClose(benchmark::State& state) {
  WriteCaptureFile(kReadBackName, kFileRecords);
  std::vector<uint8_t> out(kReadRecords * kRecord);
  for (auto _ : state) {
    platform::FileHandle file =
        platform::OpenFile(kReadBackName, platform::Disposition::kOpenExisting);
    platform::ReadAt(file, capture::kHeaderBytes + int64_t{kReadStart} * kRecord, out.data(),
                     out.size());
    platform::CloseFile(file);
  }
}
BENCHMARK(BM_OpenReadClose);

Compare read_back({"Capture file GetRecords vs open, read, close", "BM_CaptureGetRecords",
                   "BM_OpenReadClose", 1.3, Goal::kAtMost, "100 records"});

// The input of a capture: `pattern` repeated until `total` bytes have gone,
// in reads as large as the work buffer, counted in trace words or bytes.
struct Feed {
  const std::vector<uint8_t>* pattern = nullptr;
  uint64_t total = 0;
  uint64_t sent = 0;
  int32_t format = TRACE_FORMAT_RAW;
  int32_t unit = 1;
} feed;

int32_t FeedInput(int32_t op, int32_t count, uint8_t* data, int32_t* out) {
  if (op == TRACE_IN_FORMAT) {
    *out = feed.format;
    return 0;
  }
  if (feed.sent >= feed.total) return TRACE_INPUT_END;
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

constexpr uint64_t kSerialInputBytes = 64u << 20;
constexpr size_t kPatternWords = 1u << 18;  // 2 MiB, repeated 32 times
constexpr const char* kCaptureName = "bench_capture.qvd";

const std::vector<uint8_t>& SerialPattern() {
  static const std::vector<uint8_t> pattern = [] {
    synth::ProgramTrace trace =
        synth::GenerateProgram(synth::TraceFormat::kSerial, kPatternWords * 24, 43);
    trace.input.resize(kPatternWords * capture::kTraceWordBytes);
    return trace.input;
  }();
  return pattern;
}

// The records that one pass over the pattern decodes to, kept in memory.
class CollectingSink final : public capture::DecoderOutput {
 public:
  bool to_host() const override { return false; }
  uint32_t Write(const uint8_t* data, uint32_t length) override {
    bytes.insert(bytes.end(), data, data + length);
    return length;
  }
  int32_t AskCapacity() override { return 0; }
  int32_t Deliver(uint8_t*, int32_t) override { return 0; }
  std::vector<uint8_t> bytes;
};

const std::vector<uint8_t>& RecordPattern() {
  static const std::vector<uint8_t> records = [] {
    capture::FastSerialDecoder decoder(AcceptEveryAddress);
    decoder.Reset();
    CollectingSink sink;
    const std::vector<uint8_t>& words = SerialPattern();
    constexpr int32_t kChunk = 16384;
    for (size_t at = 0; at < words.size(); at += kChunk * capture::kTraceWordBytes) {
      decoder.Decode(words.data() + at, kChunk, sink);
    }
    return std::move(sink.bytes);
  }();
  return records;
}

// Runs one capture to its end; returns the CPU seconds of the process (the
// worker included) and the bytes of the capture file.
double RunCapture(AddressMapProc addressMap, int64_t* fileBytes) {
  platform::RemoveFile(kCaptureName);
  ClassQuorvental stream(0, kCaptureName, kRecord, addressMap);
  double before = ProcessCpuSeconds();
  stream.StartInputStream(TRACE_START_NEW_FILE, FeedInput);
  while (stream.StatusInputStream(TRACE_STATUS_STATE, nullptr) != STREAM_IDLE) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  double cpu = ProcessCpuSeconds() - before;
  platform::FileHandle file =
      platform::OpenFile(kCaptureName, platform::Disposition::kOpenExisting);
  *fileBytes = platform::FileSize(file);
  platform::CloseFile(file);
  return cpu;
}

int64_t serial_capture_records_bytes = 0;

// The 20 ms pause after each read is scaled away: only CPU time is measured.
void BM_SerialCaptureCpu(benchmark::State& state) {
  platform::fault::SetSleepScale(0);
  int64_t fileBytes = 0;
  double cpu = 0;
  for (auto _ : state) {
    feed = Feed{&SerialPattern(), kSerialInputBytes, 0, TRACE_FORMAT_SERIAL, 8};
    double seconds = RunCapture(AcceptEveryAddress, &fileBytes);
    state.SetIterationTime(seconds);
    cpu += seconds;
  }
  serial_capture_records_bytes = fileBytes - capture::kHeaderBytes;
  state.counters["file MiB"] = static_cast<double>(fileBytes) / (1 << 20);
  state.counters["CPU s/MiB"] =
      cpu / static_cast<double>(state.iterations()) / (kSerialInputBytes >> 20);
  platform::fault::Clear();
  platform::RemoveFile(kCaptureName);
}
BENCHMARK(BM_SerialCaptureCpu)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

// The same bytes written by a raw capture: the records that the format-1
// capture made, as its input.
void BM_RawCaptureCpu(benchmark::State& state) {
  platform::fault::SetSleepScale(0);
  if (serial_capture_records_bytes == 0) {
    state.SkipWithError("runs after BM_SerialCaptureCpu");
    return;
  }
  int64_t fileBytes = 0;
  for (auto _ : state) {
    feed = Feed{&RecordPattern(), static_cast<uint64_t>(serial_capture_records_bytes), 0,
                TRACE_FORMAT_RAW, 1};
    state.SetIterationTime(RunCapture(nullptr, &fileBytes));
  }
  state.counters["file MiB"] = static_cast<double>(fileBytes) / (1 << 20);
  platform::fault::Clear();
  platform::RemoveFile(kCaptureName);
}
BENCHMARK(BM_RawCaptureCpu)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

Compare whole_capture({"Whole format-1 capture vs raw capture of its records, CPU",
                       "BM_SerialCaptureCpu/iterations:2/manual_time",
                       "BM_RawCaptureCpu/iterations:2/manual_time", 1.5, Goal::kAtMost,
                       "64 MiB of input"});

}  // namespace
}  // namespace qv::bench
