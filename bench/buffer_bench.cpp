// The record ring against the positioned transfers it makes, and a member
// call's look-up with one live object and with ten thousand.
#include <benchmark/benchmark.h>
#include <quorvental/buffers.h>
#include <sys/resource.h>

#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "platform/file.h"

namespace qv::bench {
namespace {

constexpr uint32_t kRecord = 13;
constexpr uint32_t kRingBytes = 64u << 20;
constexpr int64_t kCapacity = kRingBytes / kRecord;
constexpr int32_t kMaxCall = 4096;

const std::vector<uint8_t>& Records() {
  static const std::vector<uint8_t> records = [] {
    std::vector<uint8_t> bytes(static_cast<size_t>(kMaxCall) * kRecord);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    return bytes;
  }();
  return records;
}

// One 64 MiB ring, filled once so that every slot is on disk, shared by the
// ring's benchmarks and the direct transfers on its file.
class Ring {
 public:
  static Ring& Get() {
    static Ring ring;
    return ring;
  }

  ClassTraceBuffer& buffer() { return buffer_; }
  platform::FileHandle file() const { return file_; }

 private:
  Ring() : buffer_(0, kRingBytes, kRecord, kName) {
    for (int64_t stored = 0; stored < kCapacity + kMaxCall; stored += kMaxCall) {
      buffer_.PutRecords(Records().data(), kMaxCall);
    }
    file_ = platform::OpenFile(kName, platform::Disposition::kOpenExisting);
  }
  ~Ring() { platform::CloseFile(file_); }

  static constexpr const char* kName = "bench_ring.qvd";
  ClassTraceBuffer buffer_;
  platform::FileHandle file_;
};

// The slots the next transfer of `count` records covers, as the ring walks
// them: one stretch, or two across the end.
struct Walk {
  int64_t slot = 0;

  template <class Transfer>
  void Next(int64_t count, Transfer transfer) {
    int64_t head = std::min(count, kCapacity - slot);
    transfer(slot, head, 0);
    if (head < count) transfer(0, count - head, head);
    slot = (slot + count) % kCapacity;
  }
};

void BM_RingStore(benchmark::State& state) {
  ClassTraceBuffer& buffer = Ring::Get().buffer();
  auto count = static_cast<int32_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(buffer.PutRecords(Records().data(), count));
  state.SetItemsProcessed(state.iterations() * count);
}

void BM_DirectStore(benchmark::State& state) {
  platform::FileHandle file = Ring::Get().file();
  int64_t count = state.range(0);
  Walk walk;
  for (auto _ : state) {
    walk.Next(count, [&](int64_t slot, int64_t records, int64_t from) {
      platform::WriteAt(file, slot * kRecord, Records().data() + from * kRecord,
                        static_cast<size_t>(records * kRecord));
    });
  }
  state.SetItemsProcessed(state.iterations() * count);
}

// Reads walk the whole ring; the ring holds more than its capacity, so any
// slot may start a read.
void BM_RingRead(benchmark::State& state) {
  ClassTraceBuffer& buffer = Ring::Get().buffer();
  auto count = static_cast<int32_t>(state.range(0));
  std::vector<uint8_t> out(static_cast<size_t>(count) * kRecord);
  int64_t slot = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(buffer.GetRecords(static_cast<int32_t>(slot), count, out.data()));
    slot = (slot + count) % kCapacity;
  }
  state.SetItemsProcessed(state.iterations() * count);
}

void BM_DirectRead(benchmark::State& state) {
  platform::FileHandle file = Ring::Get().file();
  int64_t count = state.range(0);
  std::vector<uint8_t> out(static_cast<size_t>(count) * kRecord);
  Walk walk;
  for (auto _ : state) {
    walk.Next(count, [&](int64_t slot, int64_t records, int64_t into) {
      platform::ReadAt(file, slot * kRecord, out.data() + into * kRecord,
                       static_cast<size_t>(records * kRecord));
    });
  }
  state.SetItemsProcessed(state.iterations() * count);
}

BENCHMARK(BM_RingStore)->Arg(1)->Arg(64)->Arg(kMaxCall);
BENCHMARK(BM_DirectStore)->Arg(1)->Arg(64)->Arg(kMaxCall);
BENCHMARK(BM_RingRead)->Arg(1)->Arg(64)->Arg(kMaxCall);
BENCHMARK(BM_DirectRead)->Arg(1)->Arg(64)->Arg(kMaxCall);

struct RingComparisons {
  RingComparisons() {
    for (int count : {1, 64, kMaxCall}) {
      std::string arg = "/" + std::to_string(count);
      std::string per = std::to_string(count) + (count == 1 ? " record" : " records");
      double target = count == 64 ? 0 : 1.15;  // the limits are set at 1 and 4096
      Compare({"Ring store vs positioned writes", "BM_RingStore" + arg, "BM_DirectStore" + arg,
               target, Goal::kAtMost, per});
      Compare({"Ring read vs positioned reads", "BM_RingRead" + arg, "BM_DirectRead" + arg, target,
               Goal::kAtMost, per});
    }
  }
} ring_comparisons;

// Every buffer holds two open files; the host's limit on open files may allow
// fewer than ten thousand.
int32_t LiveObjectsThatFit(int32_t wanted) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  getrlimit(RLIMIT_NOFILE, &limit);
  auto room = static_cast<int64_t>((limit.rlim_cur - 64) / 2);
  return static_cast<int32_t>(std::min<int64_t>(wanted, room));
}

// GetWrapCount on the newest of `range(0)` live buffers.
void BM_MemberCall(benchmark::State& state) {
  int32_t live = LiveObjectsThatFit(static_cast<int32_t>(state.range(0)));
  std::vector<std::unique_ptr<ClassTraceBuffer>> buffers;
  for (int32_t i = 0; i < live; ++i) {
    std::string name = "bench_member_" + std::to_string(i) + ".qvd";
    buffers.push_back(std::make_unique<ClassTraceBuffer>(0, 2 * kRecord, kRecord, name.c_str()));
  }
  ClassTraceBuffer& newest = *buffers.back();
  for (auto _ : state) benchmark::DoNotOptimize(newest.GetWrapCount());
  state.counters["live"] = live;
}
BENCHMARK(BM_MemberCall)->Arg(1)->Arg(10000);

Compare member_comparison({"GetWrapCount with 10,000 live buffers vs 1", "BM_MemberCall/10000",
                           "BM_MemberCall/1", 1.5, Goal::kAtMost, "call"});

}  // namespace
}  // namespace qv::bench
