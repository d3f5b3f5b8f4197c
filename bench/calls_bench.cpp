// The calls rebuilt from a program's code against its profile by function, on
// one capture of 50 million records of a real instruction trace: the loop of
// samples/calls_arm.elf's _start (a call, a tail call, returns) as qemu-arm
// traced it, one round after another. The walk decodes each instruction once
// and keeps a stack, so it should cost a few times reading the records.
#include <benchmark/benchmark.h>
#include <quorvental/capture.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_support.h"

namespace qv::bench {
namespace {

constexpr const char* kTraceName = "bench_calls.qvd";
constexpr uint32_t kRecords = 50'000'000;

#if defined(QV_BENCH_SAMPLES)
// The values of the sample's packets (32 bytes each, the value at byte 16).
std::vector<uint32_t> SampleValues() {
  std::ifstream in(QV_BENCH_SAMPLES "/calls_arm.bin", std::ios::binary);
  std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<uint32_t> values;
  for (size_t at = 0; at + 32 <= bytes.size(); at += 32) {
    uint32_t v = 0;
    for (int b = 3; b >= 0; --b) v = v << 8 | static_cast<uint8_t>(bytes[at + 16 + b]);
    values.push_back(v);
  }
  return values;
}

// The longest stretch that the trace runs twice in a row: one round of
// _start's loop (a shorter one would be a recursion's way down).
std::vector<uint32_t> LoopRound(const std::vector<uint32_t>& values) {
  for (size_t length = values.size() / 2; length >= 8; --length) {
    for (size_t start = 0; start + 2 * length <= values.size(); ++start) {
      if (std::equal(values.begin() + start, values.begin() + start + length,
                     values.begin() + start + length)) {
        return {values.begin() + start, values.begin() + start + length};
      }
    }
  }
  return values;
}
#endif

void WriteTrace() {
#if defined(QV_BENCH_SAMPLES)
  static bool written = false;
  if (written) return;
  std::vector<uint32_t> round = LoopRound(SampleValues());
  WriteCapture(kTraceName, kRecords, TRACE_FORMAT_PACKET,
               [&round](uint64_t i) { return round[i % round.size()]; });
  written = true;
#endif
}

void BM_CallsProfileFunctions(benchmark::State& state) {
  WriteTrace();
  TimeCommand(state, {"profile", "--elf", "SAMPLES/calls_arm.elf", kTraceName});
}
void BM_ProfileCalls(benchmark::State& state) {
  WriteTrace();
  TimeCommand(state, {"profile", "--calls", "--elf", "SAMPLES/calls_arm.elf", kTraceName});
}
void BM_CallgrindWithCalls(benchmark::State& state) {
  WriteTrace();
  TimeCommand(state, {"export", "--callgrind", "--elf", "SAMPLES/calls_arm.elf", kTraceName, "-o",
                      "bench_calls.out"});
}
BENCHMARK(BM_CallsProfileFunctions)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProfileCalls)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallgrindWithCalls)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

Compare profile_calls({"quorvental profile --calls vs profile --elf, wall",
                       "BM_ProfileCalls/iterations:1/manual_time",
                       "BM_CallsProfileFunctions/iterations:1/manual_time", 3, Goal::kAtMost,
                       "50 M records"});
Compare callgrind_calls({"quorvental export --callgrind (calls) vs profile --elf, wall",
                         "BM_CallgrindWithCalls/iterations:1/manual_time",
                         "BM_CallsProfileFunctions/iterations:1/manual_time", 3, Goal::kAtMost,
                         "50 M records"});

}  // namespace
}  // namespace qv::bench
