// Long random sequences of stores (some cut short by the file), reads, range
// queries and resets on both rings, against a model that knows nothing of the
// ring's indices: it derives every answer from the number of records stored
// since the last reset, and keeps its own copy of the file's slots.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ring_fixture.h"
#include "ring_model.h"
#include "support/seams.h"
#include "support/test_support.h"

namespace {

using namespace ringtest;
using qv::test::ReadWholeFile;
using qv::test::UniqueName;

template <class R>
class RingModel : public testing::Test {};
using Widths = testing::Types<PlainRing, LargeRing>;
TYPED_TEST_SUITE(RingModel, Widths);

template <class R>
void RunSequence(int64_t capacity, uint32_t record, int64_t spare, uint32_t seed) {
  std::mt19937 random(seed);
  auto pick = [&](int64_t low, int64_t high) {
    return std::uniform_int_distribution<int64_t>(low, high)(random);
  };
  int64_t size = capacity * record + spare;
  std::string name = UniqueName("model");
  R ring(0, size, record, name);
  ASSERT_NE(ring.handle(), -1);
  Model model(capacity, record, size);
  uint8_t serial = 0;

  for (int op = 0; op < 600; ++op) {
    SCOPED_TRACE("operation " + std::to_string(op));
    int64_t choice = pick(0, 99);
    if (choice < 45) {
      int64_t count = pick(0, 3 * capacity + 1);
      std::vector<uint8_t> data(static_cast<size_t>(count * record) + 1);  // never null
      for (uint8_t& byte : data) byte = ++serial;
      int64_t budget = pick(0, 9) == 0 ? pick(0, count * record) : -1;
      int64_t stored = model.Store(data, count, budget);
      qv::test::fault::SetWriteBudget(budget);
      int result = ring.Put(data.data(), count);
      qv::test::fault::Clear();
      ASSERT_EQ(result, stored < count ? TRACE_E_FILE : 0)
          << count << " records, budget " << budget;
    } else if (choice < 90) {
      int64_t start = pick(-1, capacity);
      int64_t count = pick(0, capacity + 1);
      std::vector<uint8_t> expected;
      std::vector<uint8_t> buffer(static_cast<size_t>((count + 1) * record), 0xEE);
      if (model.Read(start, count, &expected)) {
        ASSERT_EQ(ring.Get(start, count, buffer.data()), 0) << start << "+" << count;
        buffer.resize(expected.size());
        ASSERT_EQ(buffer, expected) << start << "+" << count;
      } else {
        ASSERT_EQ(ring.Get(start, count, buffer.data()), TRACE_E_RANGE) << start << "+" << count;
      }
    } else {
      model.Reset();
      ASSERT_EQ(ring.Reset(), 0);
    }
    ASSERT_EQ(ring.Current(), model.Current());
    ASSERT_EQ(ring.Total(), model.total());
    ASSERT_EQ(ring.Wraps(), model.Wraps());
  }
  EXPECT_EQ(ReadWholeFile(name), model.file());
}

TYPED_TEST(RingModel, AgreesWithTheModelForCapacitiesOneToNine) {
  for (int64_t capacity = 1; capacity <= 9; ++capacity) {
    for (uint32_t record : {1u, 3u, 8u}) {
      SCOPED_TRACE("capacity " + std::to_string(capacity) + ", record " + std::to_string(record));
      uint32_t seed = static_cast<uint32_t>(capacity * 100 + record);
      RunSequence<TypeParam>(capacity, record, record > 1 ? 1 : 0, seed);
      if (testing::Test::HasFatalFailure()) return;
    }
  }
}

}  // namespace
