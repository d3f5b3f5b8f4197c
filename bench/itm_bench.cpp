// The ITM trace kind: 256 MiB of a TPIU stream (ITM on source 1, another
// source's bytes on 2) deframed, decoded, timed and made into exception
// statistics, against a loop that reads every byte of the same buffer.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench_support.h"
#include "itm/exception_stats.h"
#include "itm/itm_pipeline.h"
#include "tests/itm_encoder.h"

namespace qv::bench {
namespace {

constexpr size_t kStreamBytes = size_t{256} << 20;
constexpr size_t kChunkBytes = 64 << 10;  // what the command reads at a time

// A unit of whole frames: nested exceptions with timestamps, PC samples and
// software writes on source 1, interleaved with source 2.
std::vector<uint8_t> Unit() {
  cli::test::ItmEncoder itm;
  for (uint32_t i = 0; i < 2000; ++i) {
    itm.PcSample(0x08000200 + (i % 64) * 2).Timestamp(3);
    if (i % 8 == 0) itm.Exception(44, 1).Timestamp(20).Software(1, 4, i);
    if (i % 32 == 0) itm.Exception(15, 1).Timestamp(7).Exception(15, 2).Exception(44, 3);
    if (i % 8 == 7) itm.Exception(44, 2).Exception(0, 3).Timestamp(1);
    itm.Software(0, 1, 'x');
  }
  std::vector<uint8_t> other(256, 0x55);
  cli::test::TpiuFormatter formatter;
  const std::vector<uint8_t>& bytes = itm.bytes();
  for (size_t at = 0; at < bytes.size(); at += 512) {
    formatter.Add(1, std::span(bytes).subspan(at, std::min<size_t>(512, bytes.size() - at)));
    formatter.Add(2, other);
  }
  return formatter.Finish();
}

const std::vector<uint8_t>& Stream() {
  static const std::vector<uint8_t> stream = [] {
    std::vector<uint8_t> unit = Unit(), out;
    out.reserve(kStreamBytes + unit.size());
    while (out.size() < kStreamBytes) out.insert(out.end(), unit.begin(), unit.end());
    return out;
  }();
  return stream;
}

void BM_ItmExceptionStats(benchmark::State& state) {
  const std::vector<uint8_t>& stream = Stream();
  uint64_t entries = 0;
  for (auto _ : state) {
    cli::ItmPipeline pipeline(uint8_t{1});
    cli::ExceptionStats stats;
    std::vector<cli::ItmPacket> packets;
    for (size_t at = 0; at < stream.size(); at += kChunkBytes) {
      packets.clear();
      pipeline.Feed(std::span(stream).subspan(at, std::min(kChunkBytes, stream.size() - at)),
                    &packets);
      stats.Add(packets);
    }
    packets.clear();
    pipeline.Finish(&packets);
    stats.Add(packets);
    for (const cli::ExceptionRow& row : stats.Rows()) entries += row.entries;
  }
  benchmark::DoNotOptimize(entries);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}

void BM_ItmReadEveryByte(benchmark::State& state) {
  const std::vector<uint8_t>& stream = Stream();
  for (auto _ : state) {
    uint64_t sum = 0;
    for (uint8_t b : stream) sum += b;
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}

BENCHMARK(BM_ItmExceptionStats)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ItmReadEveryByte)->Unit(benchmark::kMillisecond);

Compare itm_comparison(
    {"TPIU deframed, ITM decoded, exception statistics vs a loop reading every byte",
     "BM_ItmExceptionStats", "BM_ItmReadEveryByte", 4, Goal::kAtMost, "256 MiB of TPIU stream"});

}  // namespace
}  // namespace qv::bench
