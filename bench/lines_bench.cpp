// The command's source-line analyses against its profile by function, on one
// capture of 10 million records whose values sweep the text of the sample
// program: `coverage` and `profile --lines` resolve each distinct address
// once, so they should cost little more than reading the records.
#include <benchmark/benchmark.h>
#include <quorvental/capture.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "bench_support.h"
#include "capture/capture_file.h"
#include "system_calls.h"

namespace qv::bench {
namespace {

constexpr const char* kTraceName = "bench_lines.qvd";
constexpr uint32_t kRecords = 10'000'000;
constexpr uint32_t kRecordBytes = 13;
constexpr uint32_t kTextStart = 0x400000;  // samples/program.elf's text: 0x95 bytes
constexpr uint32_t kTextBytes = 0x95;

// A capture of format 2 whose record i has the value kTextStart + (i * 7) % kTextBytes.
void WriteTrace() {
  static bool written = false;
  if (written) return;
  qv_file_header header = capture::kEmptyHeader;
  header.format = TRACE_FORMAT_PACKET;
  header.recordSize = kRecordBytes;
  capture::StartFreshHeader(header);
  uint64_t length = QV_FILE_HEADER_SIZE + uint64_t{kRecords} * kRecordBytes;
  capture::CloseHeader(header, TRACE_FORMAT_PACKET, static_cast<uint32_t>(length));
  std::vector<uint8_t> bytes(QV_FILE_HEADER_SIZE);
  capture::EncodeHeader(header, bytes.data());
  int fd = sys::CreateFile(kTraceName);
  sys::WriteAt(fd, bytes.data(), bytes.size(), 0);
  constexpr uint32_t kBlock = 1 << 16;
  std::vector<uint8_t> block(size_t{kBlock} * kRecordBytes, 0);
  for (uint32_t first = 0; first < kRecords; first += kBlock) {
    uint32_t n = std::min(kBlock, kRecords - first);
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t value = kTextStart + static_cast<uint32_t>((uint64_t{first + i} * 7) % kTextBytes);
      for (int b = 0; b < 4; ++b) block[size_t{i} * kRecordBytes + b] = value >> (8 * b) & 0xFF;
      block[size_t{i} * kRecordBytes + 4] = 2;
    }
    sys::WriteAt(fd, block.data(), size_t{n} * kRecordBytes,
                 static_cast<int64_t>(QV_FILE_HEADER_SIZE + uint64_t{first} * kRecordBytes));
  }
  sys::Close(fd);
  written = true;
}

void TimeCommand(benchmark::State& state, std::vector<std::string> arguments) {
#if defined(QV_BENCH_COMMAND) && defined(QV_BENCH_SAMPLES)
  WriteTrace();
  arguments.insert(arguments.begin(), QV_BENCH_COMMAND);
  for (std::string& a : arguments) {
    if (a == "PROGRAM") a = QV_BENCH_SAMPLES "/program.elf";
  }
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (sys::RunProgram(arguments) != 0) {
      state.SkipWithError("the quorvental command failed");
      return;
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
#else
  (void)arguments;
  state.SkipWithError("built without the quorvental command");
#endif
}

void BM_ProfileFunctions(benchmark::State& state) {
  TimeCommand(state, {"profile", "--elf", "PROGRAM", kTraceName});
}
void BM_ProfileLines(benchmark::State& state) {
  TimeCommand(state, {"profile", "--lines", "--elf", "PROGRAM", kTraceName});
}
void BM_Coverage(benchmark::State& state) {
  TimeCommand(state, {"coverage", "--elf", "PROGRAM", kTraceName, "-o", "bench_lines.info"});
}
BENCHMARK(BM_ProfileFunctions)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProfileLines)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Coverage)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

Compare profile_lines({"quorvental profile --lines vs profile --elf, wall",
                       "BM_ProfileLines/iterations:3/manual_time",
                       "BM_ProfileFunctions/iterations:3/manual_time", 2, Goal::kAtMost,
                       "10 M records"});
Compare coverage({"quorvental coverage vs profile --elf, wall",
                  "BM_Coverage/iterations:3/manual_time",
                  "BM_ProfileFunctions/iterations:3/manual_time", 2, Goal::kAtMost,
                  "10 M records"});

}  // namespace
}  // namespace qv::bench
