// The plain ring's limit callback: the threshold query, at most one
// notification per store with the remainder carried over, and what reset,
// switching off and failed stores do to the count.
#include <cstdint>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ring_fixture.h"
#include "support/seams.h"
#include "support/test_support.h"

namespace {

using namespace ringtest;
using qv::test::UniqueName;

struct Call {
  int32_t reason, a, b, c;
  bool operator==(const Call& o) const {
    return reason == o.reason && a == o.a && b == o.b && c == o.c;
  }
};

std::vector<Call> calls;
int32_t threshold = 3;
ClassTraceBuffer* reentered = nullptr;  // the callback reads this ring back
std::vector<int> seen_newest;

int32_t Record(int32_t reason, int32_t a, int32_t b, int32_t c) {
  calls.push_back({reason, a, b, c});
  if (reentered != nullptr && reason == TRACE_LIMIT_REACHED) {
    int32_t first = 0, count = 0;
    reentered->GetCurrentRange(&first, &count);
    std::vector<uint8_t> newest(kRecordSize);
    reentered->GetRecords((first + count - 1) % 4, 1, newest.data());
    seen_newest = Numbers(newest);
  }
  return threshold;
}

class RingLimit : public testing::Test {
 protected:
  RingLimit() : ring(0, 4 * kRecordSize, kRecordSize, UniqueName("limit")) {
    calls.clear();
    threshold = 3;
    reentered = nullptr;
  }
  ~RingLimit() override { qv::test::fault::Clear(); }

  int Store(int first, int last) {
    std::vector<uint8_t> bytes = Encode(Span(first, last));
    return ring.Put(bytes.data(), last - first + 1);
  }
  // The calls since the last look.
  std::vector<Call> Calls() { return std::exchange(calls, {}); }

  PlainRing ring;
};

constexpr int32_t kReached = TRACE_LIMIT_REACHED;

TEST_F(RingLimit, OneNotificationPerStoreAndTheRestCarriesOver) {
  ASSERT_EQ(ring.object.LimitTrigger(TRACE_LIMIT_ON, Record), 0);
  EXPECT_EQ(Calls(), (std::vector<Call>{{TRACE_LIMIT_QUERY, 0, 0, 4 * kRecordSize}}));
  ASSERT_EQ(Store(1, 7), 0);  // counter 7: one call, 4 left
  EXPECT_EQ(Calls(), (std::vector<Call>{{kReached, 3, 4, 7}}));
  ASSERT_EQ(Store(8, 8), 0);  // 5: one call, 2 left
  EXPECT_EQ(Calls(), (std::vector<Call>{{kReached, 0, 4, 8}}));
  ASSERT_EQ(Store(9, 8), 0);  // nothing stored, 2 < 3
  EXPECT_TRUE(Calls().empty());
  ASSERT_EQ(Store(9, 9), 0);  // 3: one call, 0 left
  EXPECT_EQ(Calls(), (std::vector<Call>{{kReached, 1, 4, 9}}));
}

TEST_F(RingLimit, ResetKeepsTheCallbackAndCountsAfresh) {
  ring.object.LimitTrigger(TRACE_LIMIT_ON, Record);
  Store(1, 2);
  EXPECT_EQ(ring.Reset(), 0);
  Calls();
  Store(1, 2);  // 2 since the reset, not 4
  EXPECT_TRUE(Calls().empty());
  Store(3, 3);
  EXPECT_EQ(Calls(), (std::vector<Call>{{kReached, 0, 3, 3}}));
}

TEST_F(RingLimit, NullCallbackIsRefusedAndChangesNothing) {
  ring.object.LimitTrigger(TRACE_LIMIT_ON, Record);
  Store(1, 2);
  EXPECT_EQ(ring.object.LimitTrigger(TRACE_LIMIT_ON, nullptr), TRACE_E_PARAM);
  Calls();
  Store(3, 3);  // the old callback, the old threshold and the counter of 2 stand
  EXPECT_EQ(Calls(), (std::vector<Call>{{kReached, 0, 3, 3}}));
}

TEST_F(RingLimit, SwitchedOffTheCounterGoesOnUntilSwitchedOnAgain) {
  ring.object.LimitTrigger(TRACE_LIMIT_ON, Record);
  Store(1, 2);
  EXPECT_EQ(ring.object.LimitTrigger(TRACE_LIMIT_OFF, nullptr), 0);
  Store(3, 5);
  EXPECT_EQ(Calls().size(), 1u);  // the query only
  threshold = 2;
  ring.object.LimitTrigger(TRACE_LIMIT_ON, Record);  // asks again, counter back to 0
  Calls();
  Store(6, 6);
  EXPECT_TRUE(Calls().empty());
  Store(7, 7);
  EXPECT_EQ(Calls(), (std::vector<Call>{{kReached, 3, 4, 7}}));
}

TEST_F(RingLimit, ThresholdOfZeroOrLessNotifiesEveryStore) {
  for (int32_t t : {0, -2}) {
    SCOPED_TRACE(t);
    threshold = t;
    ring.object.LimitTrigger(TRACE_LIMIT_ON, Record);
    Calls();
    Store(1, 1);
    Store(2, 1);  // a store of nothing still checks
    EXPECT_EQ(Calls().size(), 2u);
  }
}

TEST_F(RingLimit, CallbackSeesTheFinishedStore) {
  reentered = &ring.object;
  ring.object.LimitTrigger(TRACE_LIMIT_ON, Record);
  Store(1, 6);
  EXPECT_EQ(seen_newest, (std::vector<int>{6}));
}

TEST_F(RingLimit, FailedStoresCountWhatReachedTheFile) {
  ring.object.LimitTrigger(TRACE_LIMIT_ON, Record);
  Calls();
  EXPECT_EQ(ring.Put(nullptr, 5), TRACE_E_PARAM);  // refused: not counted, no check
  uint8_t bytes[kRecordSize] = {};
  EXPECT_EQ(ring.Put(bytes, -1), TRACE_E_PARAM);
  std::vector<uint8_t> records = Encode(Span(1, 4));
  qv::test::fault::SetWriteBudget(2 * kRecordSize);
  EXPECT_EQ(ring.Put(records.data(), 4), TRACE_E_FILE);  // 2 of 4 arrive
  qv::test::fault::Clear();
  EXPECT_TRUE(Calls().empty());
  Store(3, 3);
  EXPECT_EQ(Calls(), (std::vector<Call>{{kReached, 0, 3, 3}}));
  qv::test::fault::SetWriteBudget(3 * kRecordSize);
  EXPECT_EQ(ring.Put(records.data(), 4), TRACE_E_FILE);  // 3 arrive: the check runs
  EXPECT_EQ(Calls(), (std::vector<Call>{{kReached, 2, 4, 6}}));
}

}  // namespace
