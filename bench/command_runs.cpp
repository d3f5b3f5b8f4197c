// What the benchmarks of the quorvental command share: a capture to read, and
// the command run and timed.
#include <quorvental/capture.h>

#include <algorithm>
#include <chrono>

#include "bench_support.h"
#include "capture/file/capture_file.h"
#include "system_calls.h"

namespace qv::bench {
namespace {

// Here a record is the value in bytes 0 to 3, a 2 in byte 4 and zeros in the rest.
constexpr uint32_t kRecordBytes = 13;
constexpr uint32_t kTextStart = 0x400000;  // samples/program.elf's text: 0x95 bytes
constexpr uint32_t kTextBytes = 0x95;

}  // namespace

// The record count is known up front, so the header is closed and written before any record.
// `value_of` gets the record's index from 0. Header plus records must fit in 32 bits, because the
// length is narrowed for the header.
void WriteCapture(const char* path, uint32_t records, int32_t format,
                  const std::function<uint32_t(uint64_t)>& value_of) {
  qv_file_header header = capture::kEmptyHeader;
  header.format = format;
  header.recordSize = kRecordBytes;
  capture::StartFreshHeader(header);
  uint64_t length = QV_FILE_HEADER_SIZE + uint64_t{records} * kRecordBytes;
  capture::CloseHeader(header, format, static_cast<uint32_t>(length));
  std::vector<uint8_t> bytes(QV_FILE_HEADER_SIZE);
  capture::EncodeHeader(header, bytes.data());
  int fd = sys::CreateFile(path);
  sys::WriteAt(fd, bytes.data(), bytes.size(), 0);
  constexpr uint32_t kBlock = 1 << 16;
  std::vector<uint8_t> block(size_t{kBlock} * kRecordBytes, 0);
  // Ten million records make 152 full blocks and a last one of 38,528. The buffer is reused
  // without clearing, since each pass rewrites the same five bytes of a record.
  for (uint32_t first = 0; first < records; first += kBlock) {
    uint32_t n = std::min(kBlock, records - first);
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t value = value_of(uint64_t{first} + i);
      // Lowest byte first: 0x400007 is stored as 07 00 40 00.
      for (int b = 0; b < 4; ++b) block[size_t{i} * kRecordBytes + b] = value >> (8 * b) & 0xFF;
      block[size_t{i} * kRecordBytes + 4] = 2;
    }
    sys::WriteAt(fd, block.data(), size_t{n} * kRecordBytes,
                 static_cast<int64_t>(QV_FILE_HEADER_SIZE + uint64_t{first} * kRecordBytes));
  }
  sys::Close(fd);
}

void WriteSweepCapture(const char* path, uint32_t records, int32_t format) {
  // 7 and 149 share no factor, so any 149 consecutive records hit every text offset once; record
  // 22 gives 154 % 149 = 5, address 0x400005.
  WriteCapture(path, records, format,
               [](uint64_t i) { return kTextStart + static_cast<uint32_t>(i * 7 % kTextBytes); });
}

void TimeCommand(benchmark::State& state, std::vector<std::string> arguments) {
#if defined(QV_BENCH_COMMAND) && defined(QV_BENCH_SAMPLES)
  arguments.insert(arguments.begin(), QV_BENCH_COMMAND);
  for (std::string& a : arguments) {
    if (a == "PROGRAM") a = QV_BENCH_SAMPLES "/program.elf";
    // Dropping seven characters keeps the slash, which joins the rest to the samples directory.
    if (a.rfind("SAMPLES/", 0) == 0) a = QV_BENCH_SAMPLES + a.substr(7);
  }
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (sys::RunProgram(arguments) != 0) {
      state.SkipWithError("the quorvental command failed");
      return;
    }
    // The work happens in a child process, so its wall time is reported by hand; benchmarks
    // calling this must be registered with `UseManualTime`.
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
#else
  (void)arguments;
  state.SkipWithError("built without the quorvental command");
#endif
}

}  // namespace qv::bench
