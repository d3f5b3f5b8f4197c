// The benchmark program's main: runs the benchmarks with the console report,
// then prints the table of comparisons (ours, baseline, ratio, target) and,
// with --qv_table=FILE, writes it there as Markdown.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"

namespace qv::bench {

namespace {

// Comparisons register from constructors of namespace-scope objects, into a function-local static
// that exists whichever source file initialises first. main takes out its own option, runs the
// benchmarks inside a scratch directory and hands the reporter's times to Table. Table joins the
// two by benchmark name, so a registered name must equal the reported one exactly, suffixes such
// as /iterations:5/manual_time included.
std::vector<Comparison>& MutableComparisons() {
  static std::vector<Comparison> comparisons;
  return comparisons;
}

// Keeps the fastest time per iteration of each benchmark (over repetitions).
class RecordingReporter final : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // Aggregates such as the mean are no single measurement, and zero iterations would divide by
      // zero below.
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
      // Under UseManualTime the library accumulates what SetIterationTime was given, so this may
      // be CPU rather than wall time.
      double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
      // Repetitions share a name: emplace leaves an existing entry alone, and the next line lowers
      // it if this run was faster.
      auto [it, fresh] = seconds_.emplace(run.benchmark_name(), seconds);
      if (!fresh && seconds < it->second) it->second = seconds;
    }
  }

  const std::map<std::string, double>& seconds() const { return seconds_; }

 private:
  std::map<std::string, double> seconds_;
};

// Milliseconds are the largest unit, so 0.18 gives "180.000 ms"; 2.5e-8 gives "25.0 ns".
std::string Time(double seconds) {
  char text[32];
  if (seconds >= 1e-3) {
    std::snprintf(text, sizeof text, "%.3f ms", seconds * 1e3);
  } else if (seconds >= 1e-6) {
    std::snprintf(text, sizeof text, "%.2f us", seconds * 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.1f ns", seconds * 1e9);
  }
  return text;
}

std::string Table(const std::map<std::string, double>& seconds) {
  std::ostringstream out;
  out << "| Benchmark | Per | Ours | Baseline | Ratio | Target | Met |\n";
  out << "|---|---|---|---|---|---|---|\n";
  for (const Comparison& c : Comparisons()) {
    auto ours = seconds.find(c.ours);
    if (ours == seconds.end()) continue;  // filtered out
    // Holds the last four columns only; title and unit, of any length, go straight to the stream.
    char cells[128];
    if (c.goal == Goal::kAtLeastSeconds) {
      std::snprintf(cells, sizeof cells, "- | - | >= %s | %s", Time(c.target).c_str(),
                    ours->second >= c.target ? "yes" : "NO");
    } else {
      auto base = seconds.find(c.baseline);
      // A filter may have left out the baseline alone; without it there is no ratio and no row.
      if (base == seconds.end()) continue;
      bool speedup = c.goal == Goal::kAtLeast;
      // With ours at 2 ms and the baseline at 6 ms, a speed-up reads 3.00x and the other goal
      // 0.33x.
      double ratio = speedup ? base->second / ours->second : ours->second / base->second;
      bool met = speedup ? ratio >= c.target : ratio <= c.target;
      if (c.target > 0) {
        std::snprintf(cells, sizeof cells, "%s | %.2fx | %s %.2fx | %s", Time(base->second).c_str(),
                      ratio, speedup ? ">=" : "<=", c.target, met ? "yes" : "NO");
      } else {
        std::snprintf(cells, sizeof cells, "%s | %.2fx | none | -", Time(base->second).c_str(),
                      ratio);  // measured only
      }
    }
    out << "| " << c.title << " | " << c.unit << " | " << Time(ours->second) << " | " << cells
        << " |\n";
  }
  return out.str();
}

// Compacts argv in place, since the library would report this option as unrecognized. If it is
// repeated, the last one wins.
std::string TakeTableOption(int& argc, char** argv) {
  std::string path;
  const char kOption[] = "--qv_table=";
  int kept = 0;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], kOption, sizeof kOption - 1) == 0) {
      path = argv[i] + sizeof kOption - 1;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  return path;
}

}  // namespace

// The object itself keeps nothing, so a temporary made in a loop registers as well as a named one.
Compare::Compare(Comparison comparison) {
  MutableComparisons().push_back(std::move(comparison));
}

const std::vector<Comparison>& Comparisons() {
  return MutableComparisons();
}

// A running total: callers subtract two readings to get the cost of a stretch.
double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void EnterScratchDirectory() {
  std::random_device seed;
  auto dir = std::filesystem::temp_directory_path() / ("qv_bench_" + std::to_string(seed()));
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
}

}  // namespace qv::bench

// The repetitions of all benchmarks run in a random order unless the command
// line says otherwise: a benchmark and its baseline then share whatever load
// the machine has over the run, rather than one of them a busy stretch.
int main(int argc, char** argv) {
  std::string table_path = qv::bench::TakeTableOption(argc, argv);
  char interleaved[] = "--benchmark_enable_random_interleaving=true";
  std::vector<char*> args(argv, argv + argc);
  // Placed before the user's arguments, so that the same flag given there is parsed later and
  // overrides it.
  args.insert(args.begin() + 1, interleaved);
  argc = static_cast<int>(args.size());
  // Added after argc is taken, so the terminator is not counted.
  args.push_back(nullptr);
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The starting directory, to return to after the run.
  auto scratch = std::filesystem::current_path();
  qv::bench::EnterScratchDirectory();
  auto work = std::filesystem::current_path();
  qv::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // Leaves the work directory before deleting it, and lets a relative table path resolve where the
  // program was started.
  std::filesystem::current_path(scratch);
  std::filesystem::remove_all(work);
  std::string table = qv::bench::Table(reporter.seconds());
  std::printf("\n%s", table.c_str());
  if (!table_path.empty()) std::ofstream(table_path) << table;
  return 0;
}
