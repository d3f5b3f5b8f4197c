// Sequences of operations on either record ring, small enough to explore
// every state, against the in-memory model of the ring tests: stores (some
// cut short by a full disk, some with counts the ring must refuse), reads of
// any range into a buffer with guard bytes around it, resets, null pointers,
// and on the plain ring the limit callback with any threshold.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "check.h"
#include "ring_fixture.h"
#include "ring_model.h"
#include "support/seams.h"

namespace {

using ringtest::LargeRing;
using ringtest::Model;
using ringtest::PlainRing;

constexpr size_t kGuardBytes = 32;
constexpr uint8_t kGuard = 0x5A;

std::string ring_path;

// The limit callback answers the threshold it was given and logs each call.
struct LimitCall {
  int32_t reason, a, b, c;
  bool operator==(const LimitCall& o) const {
    return reason == o.reason && a == o.a && b == o.b && c == o.c;
  }
};
std::vector<LimitCall> limit_calls;
int32_t limit_answer = 0;

int32_t LimitProc(int32_t reason, int32_t a, int32_t b, int32_t c) {
  limit_calls.push_back({reason, a, b, c});
  return limit_answer;
}

// The limit as the plain ring keeps it: at most one notification per store.
struct LimitModel {
  bool on = false;
  int64_t threshold = 0;
  int64_t counter = 0;
};

template <class Ring>
class Sequence {
 public:
  static constexpr bool kPlain = std::is_same_v<Ring, PlainRing>;

  explicit Sequence(FuzzedDataProvider& input)
      : input_(input),
        capacity_(input.ConsumeIntegralInRange<int64_t>(1, 9)),
        record_(input.ConsumeIntegralInRange<uint32_t>(1, 16)),
        size_(capacity_ * record_ + input.ConsumeIntegralInRange<int64_t>(0, record_ - 1)),
        ring_(0, size_, record_, ring_path),
        model_(capacity_, record_, size_) {}

  void Run() {
    Check(ring_.handle() != -1);
    for (int op = 0; op < 64 && input_.remaining_bytes() > 0; ++op) {
      switch (input_.ConsumeIntegralInRange<int>(0, 7)) {
        case 0:
        case 1:
          Store();
          break;
        case 2:
        case 3:
          Read();
          break;
        case 4:
          Check(ring_.Reset() == 0);
          model_.Reset();
          limit_.counter = 0;
          break;
        case 5:
          Refused();
          break;
        default:
          Limit();
          break;
      }
      CheckRange();
    }
    std::ifstream in(ring_path, std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    Check(file == model_.file());
  }

 private:
  void Store() {
    int64_t count = input_.ConsumeIntegralInRange<int64_t>(0, 3 * capacity_ + 1);
    std::vector<uint8_t> data(static_cast<size_t>(count * record_) + 1);  // never null
    for (uint8_t& byte : data) byte = ++serial_;
    int64_t budget =
        input_.ConsumeBool() ? input_.ConsumeIntegralInRange<int64_t>(0, count * record_) : -1;
    int64_t stored = model_.Store(data, count, budget);
    limit_calls.clear();
    qv::test::fault::SetWriteBudget(budget);
    int result = ring_.Put(data.data(), count);
    qv::test::fault::SetWriteBudget(-1);
    Check(result == (stored < count ? TRACE_E_FILE : 0));
    if constexpr (kPlain) ExpectNotification(stored);
  }

  // The counter counts what reached the file, whether or not a callback is on.
  void ExpectNotification(int64_t stored) {
    limit_.counter += stored;
    if (!limit_.on || limit_.counter < limit_.threshold) {
      Check(limit_calls.empty());
      return;
    }
    limit_.counter -= limit_.threshold;
    ringtest::Range range = model_.Current();
    LimitCall expected{TRACE_LIMIT_REACHED, static_cast<int32_t>(range.first),
                       static_cast<int32_t>(range.count), static_cast<int32_t>(model_.total())};
    Check(limit_calls.size() == 1 && limit_calls[0] == expected);
  }

  void Read() {
    // Any value of the member's argument types: 32-bit on the plain ring, a
    // 64-bit start and an unsigned count on the large one.
    int64_t start = input_.ConsumeIntegralInRange<int64_t>(-1, capacity_);
    int64_t count = input_.ConsumeIntegralInRange<int64_t>(0, capacity_ + 1);
    if (input_.ConsumeBool()) {
      start = kPlain ? input_.ConsumeIntegral<int32_t>() : input_.ConsumeIntegral<int64_t>();
      count = kPlain ? input_.ConsumeIntegral<int32_t>() : input_.ConsumeIntegral<uint32_t>();
    }
    std::vector<uint8_t> expected;
    bool accepted = model_.Read(start, count, &expected);
    std::vector<uint8_t> block(kGuardBytes + expected.size() + kGuardBytes, kGuard);
    int result = ring_.Get(start, count, block.data() + kGuardBytes);
    if (accepted) {
      Check(result == 0);
      Check(std::equal(expected.begin(), expected.end(), block.begin() + kGuardBytes));
    } else {
      Check(result == TRACE_E_RANGE);
    }
    auto guard_intact = [](auto first, auto last) {
      return std::all_of(first, last, [](uint8_t b) { return b == kGuard; });
    };
    Check(guard_intact(block.begin(), block.begin() + kGuardBytes));
    Check(guard_intact(block.end() - kGuardBytes, block.end()));
  }

  // Null pointers, and on the plain ring negative counts: refused, nothing changes.
  void Refused() {
    uint8_t record[16] = {};
    Check(ring_.Put(nullptr, input_.ConsumeIntegralInRange<int64_t>(0, 3)) == TRACE_E_PARAM);
    Check(ring_.Get(0, 1, nullptr) == TRACE_E_PARAM);
    if constexpr (kPlain) {
      int32_t negative = input_.ConsumeIntegralInRange<int32_t>(INT32_MIN, -1);
      Check(ring_.object.PutRecords(record, negative) == TRACE_E_PARAM);
    }
  }

  void Limit() {
    if constexpr (kPlain) {
      SwitchLimit(ring_.object);
    }
  }

  void SwitchLimit(ClassTraceBuffer& object) {
    limit_calls.clear();
    if (input_.ConsumeBool()) {
      limit_answer =
          input_.ConsumeIntegralInRange<int32_t>(-2, static_cast<int32_t>(2 * capacity_));
      Check(object.LimitTrigger(TRACE_LIMIT_ON, LimitProc) == 0);
      LimitCall query{TRACE_LIMIT_QUERY, 0, 0, static_cast<int32_t>(size_)};
      Check(limit_calls.size() == 1 && limit_calls[0] == query);
      limit_ = LimitModel{true, limit_answer, 0};
    } else {
      Check(object.LimitTrigger(TRACE_LIMIT_OFF, LimitProc) == 0);
      Check(limit_calls.empty());
      limit_.on = false;
    }
  }

  void CheckRange() {
    Check(ring_.Current() == model_.Current());
    Check(ring_.Total() == model_.total());
    Check(ring_.Wraps() == model_.Wraps());
  }

  FuzzedDataProvider& input_;
  int64_t capacity_;
  int64_t record_;
  int64_t size_;
  Ring ring_;
  Model model_;
  LimitModel limit_;
  uint8_t serial_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::random_device seed;  // parallel runs each get a file of their own
  ring_path =
      (std::filesystem::temp_directory_path() / ("qv_ring_fuzz_" + std::to_string(seed()) + ".qvd"))
          .string();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  if (input.ConsumeBool()) {
    Sequence<PlainRing>(input).Run();
  } else {
    Sequence<LargeRing>(input).Run();
  }
  return 0;
}
