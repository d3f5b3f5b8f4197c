// The command's source-line analyses against its profile by function, on one
// capture of 10 million records whose values sweep the text of the sample
// program: `coverage` and `profile --lines` resolve each distinct address
// once, so they should cost little more than reading the records.
#include <benchmark/benchmark.h>
#include <quorvental/capture.h>

#include <string>

#include "bench_support.h"

namespace qv::bench {
namespace {

constexpr const char* kTraceName = "bench_lines.qvd";
constexpr uint32_t kRecords = 10'000'000;

void WriteTrace() {
  static bool written = false;
  if (!written) WriteSweepCapture(kTraceName, kRecords, TRACE_FORMAT_PACKET);
  written = true;
}

void BM_ProfileFunctions(benchmark::State& state) {
  WriteTrace();
  TimeCommand(state, {"profile", "--elf", "PROGRAM", kTraceName});
}
void BM_ProfileLines(benchmark::State& state) {
  WriteTrace();
  TimeCommand(state, {"profile", "--lines", "--elf", "PROGRAM", kTraceName});
}
void BM_Coverage(benchmark::State& state) {
  WriteTrace();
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
