// quorvental top on format-1 captures of 10 and 40 million records whose
// values sweep the text of the sample program. Top follows a finished file
// as fast as it reads it, so its time is what it needs for those records:
// against the time a source of 50 M records/s takes to make them, and the
// larger file against the smaller (its work follows the records, each read
// and counted once).
#include <benchmark/benchmark.h>
#include <quorvental/capture.h>

#include <string>

#include "bench_support.h"

namespace qv::bench {
namespace {

constexpr uint32_t kFewer = 10'000'000;
constexpr uint32_t kMore = 40'000'000;
constexpr double kSourceRate = 50e6;  // records per second

const char* Capture(uint32_t records) {
  static bool written[2] = {false, false};
  bool more = records == kMore;
  const char* path = more ? "bench_top_more.qvd" : "bench_top_fewer.qvd";
  if (!written[more]) WriteSweepCapture(path, records, TRACE_FORMAT_SERIAL);
  written[more] = true;
  return path;
}

void BM_Top(benchmark::State& state) {
  const char* path = Capture(static_cast<uint32_t>(state.range(0)));
  TimeCommand(state, {"top", "--json", "--elf", "PROGRAM", path});
}
BENCHMARK(BM_Top)->Arg(kFewer)->Arg(kMore)->UseManualTime()->Iterations(3)->Unit(
    benchmark::kMillisecond);

// Not run: the time a source of kSourceRate takes to make the records.
void BM_SourceAt50M(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(static_cast<double>(state.range(0)) / kSourceRate);
}
BENCHMARK(BM_SourceAt50M)
    ->Arg(kMore)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

Compare keeps_up({"quorvental top --json vs a source of 50 M records/s making them, wall",
                  "BM_Top/40000000/iterations:3/manual_time",
                  "BM_SourceAt50M/40000000/iterations:3/manual_time", 1, Goal::kAtMost,
                  "40 M format-1 records"});
Compare proportional({"quorvental top --json, 40 M vs 10 M records, wall",
                      "BM_Top/40000000/iterations:3/manual_time",
                      "BM_Top/10000000/iterations:3/manual_time", 4.4, Goal::kAtMost,
                      "capture of 40 M vs 10 M"});

}  // namespace
}  // namespace qv::bench
