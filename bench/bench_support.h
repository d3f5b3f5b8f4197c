// Shared pieces of the benchmarks: the comparisons that the run reports (ours
// against a baseline measured in the same run), a decoder output that keeps
// the "file" in memory, and CPU time of the whole process.
#ifndef QUORVENTAL_BENCH_BENCH_SUPPORT_H_
#define QUORVENTAL_BENCH_BENCH_SUPPORT_H_

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "capture/decoders/decoder.h"

namespace qv::bench {

// How a comparison's ratio is judged against its target.
enum class Goal {
  kAtMost,          // time(ours) / time(baseline) <= target
  kAtLeast,         // time(baseline) / time(ours) >= target: a speed-up
  kAtLeastSeconds,  // time(ours) >= target seconds; no baseline
};

struct Comparison {
  std::string title;
  std::string ours;      // benchmark names, as Google Benchmark reports them
  std::string baseline;  // empty for kAtLeastSeconds
  double target;         // 0: measured, no target
  Goal goal;
  std::string unit;  // what one iteration is, for the table
};

// Registers a comparison for the table at the end of the run.
struct Compare {
  explicit Compare(Comparison comparison);
};
const std::vector<Comparison>& Comparisons();

// File mode into memory: takes every write whole and counts it, without a
// copy, so a benchmark measures the decoder and not the file.
class MemorySink final : public capture::DecoderOutput {
 public:
  bool to_host() const override { return false; }
  uint32_t Write(const uint8_t* data, uint32_t length) override {
    bytes_ += length;
    last_byte_ ^= data[length - 1];
    ++writes_;
    return length;
  }
  int32_t AskCapacity() override { return 0; }
  int32_t Deliver(uint8_t*, int32_t) override { return 0; }

  uint64_t bytes() const { return bytes_; }
  uint64_t writes() const { return writes_; }

 private:
  uint64_t bytes_ = 0;
  uint64_t writes_ = 0;
  uint8_t last_byte_ = 0;
};

// User plus system CPU seconds of the whole process, every thread included.
double ProcessCpuSeconds();

// A fresh scratch directory under the system's temporary one, made current.
void EnterScratchDirectory();

// Writes a finished capture of `records` records of `format` at `path`, whose
// record i has the value 0x400000 + (i * 7) % 0x95: a sweep of the text of
// samples/program.elf.
void WriteSweepCapture(const char* path, uint32_t records, int32_t format);
// A finished capture of `records` decoded records of `format` whose record i
// holds value_of(i), written straight to `path` in blocks.
void WriteCapture(const char* path, uint32_t records, int32_t format,
                  const std::function<uint32_t(uint64_t)>& value_of);

// Runs the quorvental command of this build (PROGRAM in `arguments` stands
// for samples/program.elf, SAMPLES/ for the samples folder) and times each
// run by the wall clock.
void TimeCommand(benchmark::State& state, std::vector<std::string> arguments);

}  // namespace qv::bench

#endif  // QUORVENTAL_BENCH_BENCH_SUPPORT_H_
