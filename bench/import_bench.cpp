// quorvental import of a lackey log of 1 GiB against wc -l of the same file,
// both whole processes on the wall clock: the least a tool that reads every
// line of the log can take.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"
#include "system_calls.h"

namespace qv::bench {
namespace {

constexpr const char* kLog = "bench_lackey.log";
constexpr const char* kImported = "bench_import.qvd";
constexpr uint64_t kLogBytes = uint64_t{1} << 30;

// A log as lackey writes one: instructions that mostly follow on, now and
// then a jump, and data accesses between them (about one line in four, as in
// the logs of real runs); written once per run.
void MakeLackeyLog() {
  static bool made = false;
  if (made) return;
  std::string block;
  uint32_t address = 0x00401000;
  uint64_t written = 0;
  int fd = sys::CreateFile(kLog);
  for (uint32_t line = 0; written < kLogBytes; ++line) {
    char text[40];
    int length = line % 4 == 3
                     ? std::snprintf(text, sizeof text, " S 1ffefffe%02x,8\n", line & 0xFF)
                     : std::snprintf(text, sizeof text, "I  %08x,%u\n", address, 1 + line % 7);
    address = line % 29 == 0 ? 0x00401000 + (line * 2654435761u & 0xFFFF) : address + 1 + line % 7;
    block.append(text, static_cast<size_t>(length));
    if (block.size() >= (1u << 20)) {
      sys::WriteAt(fd, reinterpret_cast<const uint8_t*>(block.data()), block.size(),
                   static_cast<int64_t>(written));
      written += block.size();
      block.clear();
    }
  }
  sys::Close(fd);
  made = true;
}

void TimeProgram(benchmark::State& state, const std::vector<std::string>& argv) {
  MakeLackeyLog();
  for (auto _ : state) {
    sys::Remove(kImported);
    auto start = std::chrono::steady_clock::now();
    if (sys::RunProgram(argv) != 0) {
      state.SkipWithError(("failed: " + argv[0]).c_str());
      return;
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  sys::Remove(kImported);
}

void BM_ImportLackeyLog(benchmark::State& state) {
#ifdef QV_BENCH_COMMAND
  TimeProgram(state,
              {QV_BENCH_COMMAND, "import", "--from", "lackey", "--quiet", kLog, "-o", kImported});
#else
  state.SkipWithError("built without the quorvental command");
#endif
}
BENCHMARK(BM_ImportLackeyLog)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_CountLogLines(benchmark::State& state) {
  TimeProgram(state, {"wc", "-l", kLog});
}
BENCHMARK(BM_CountLogLines)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

Compare import_log({"quorvental import of a lackey log vs wc -l of it, wall",
                    "BM_ImportLackeyLog/iterations:1/manual_time",
                    "BM_CountLogLines/iterations:1/manual_time", 3, Goal::kAtMost, "1 GiB log"});

}  // namespace
}  // namespace qv::bench
