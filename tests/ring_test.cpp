// The record rings at both widths: the capacity-4 walk through every content
// state, capacity 1, odd sizes, the work file's life, and the refused requests.
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "frame/frame.h"
#include "ring_fixture.h"
#include "support/seams.h"
#include "support/test_support.h"

namespace {

using namespace ringtest;
using qv::test::FileExists;
using qv::test::FileLength;
using qv::test::ReadWholeFile;
using qv::test::UniqueName;

// One step of a scripted sequence on a ring.
struct Step {
  enum Kind { kStore, kRead, kCheck, kReset } kind;
  std::vector<int> records{};  // stored, or expected from a read (none: refused)
  int64_t start = 0;
  int64_t count = 0;
  Range range{0, 0};
  int wraps = 0;
  int64_t total = 0;
};

Step Store(std::vector<int> numbers) {
  return {Step::kStore, std::move(numbers)};
}
Step Read(int64_t start, int64_t count, std::vector<int> expected) {
  return {Step::kRead, std::move(expected), start, count};
}
Step Refused(int64_t start, int64_t count) {
  return {Step::kRead, {}, start, count};
}
Step Check(int64_t first, int64_t count, int wraps, int64_t total) {
  return {Step::kCheck, {}, 0, 0, {first, count}, wraps, total};
}
Step ResetRing() {
  return {Step::kReset};
}

template <class R>
void RunSteps(R& ring, const std::vector<Step>& steps) {
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    const Step& step = steps[i];
    switch (step.kind) {
      case Step::kStore: {
        std::vector<uint8_t> bytes = Encode(step.records);
        ASSERT_EQ(ring.Put(bytes.data(), static_cast<int64_t>(step.records.size())), 0);
        break;
      }
      case Step::kRead: {
        size_t room = static_cast<size_t>(step.count > 0 ? step.count : 1) * kRecordSize;
        std::vector<uint8_t> buffer(room, 0xEE);
        if (step.records.empty()) {
          EXPECT_EQ(ring.Get(step.start, step.count, buffer.data()), TRACE_E_RANGE);
          EXPECT_EQ(buffer, std::vector<uint8_t>(room, 0xEE)) << "a refused read wrote";
        } else {
          ASSERT_EQ(ring.Get(step.start, step.count, buffer.data()), 0);
          EXPECT_EQ(Numbers(buffer), step.records);
          EXPECT_EQ(buffer, Encode(step.records));
        }
        break;
      }
      case Step::kCheck:
        EXPECT_EQ(ring.Current(), step.range);
        EXPECT_EQ(ring.Wraps(), step.wraps);
        EXPECT_EQ(ring.Total(), step.total);
        break;
      case Step::kReset:
        EXPECT_EQ(ring.Reset(), 0);
        break;
    }
  }
}

template <class R>
class RingTest : public testing::Test {};
using Widths = testing::Types<PlainRing, LargeRing>;
TYPED_TEST_SUITE(RingTest, Widths);

TYPED_TEST(RingTest, CapacityFourThroughEveryState) {
  std::string name = UniqueName("four");
  TypeParam ring(0, 4 * kRecordSize, kRecordSize, name);
  RunSteps(ring, {
                     Check(0, 0, 0, 0),
                     Refused(0, 1),
                     // Filling.
                     Store({1, 2, 3}),
                     Check(0, 3, 0, 3),
                     Read(0, 3, {1, 2, 3}),
                     Read(1, 2, {2, 3}),
                     Refused(0, 4),
                     Refused(3, 1),
                     Refused(0, 0),
                     Refused(-1, 1),
                     // Across the end: 4 to slot 3, then 5 and 6 to slots 0 and 1.
                     Store({4, 5, 6}),
                     Check(2, 4, 1, 6),
                     Read(2, 4, {3, 4, 5, 6}),
                     Read(3, 2, {4, 5}),
                     Read(1, 2, {6, 3}),
                     Read(0, 4, {5, 6, 3, 4}),
                     Refused(4, 1),
                     Refused(0, 5),
                     Refused(2, 0),
                     Refused(-1, 1),
                     // Full moves the oldest record along with the write position.
                     Store({7}),
                     Check(3, 4, 1, 7),
                     Read(3, 4, {4, 5, 6, 7}),
                     Read(2, 1, {7}),
                     // Exactly the capacity into an empty ring: full, but not wrapped.
                     ResetRing(),
                     Check(0, 0, 0, 0),
                     Refused(0, 1),
                     Store({1, 2, 3, 4}),
                     Check(0, 4, 0, 4),
                     Read(0, 4, {1, 2, 3, 4}),
                     Refused(3, 2),
                     Store({5}),
                     Check(1, 4, 1, 5),
                     Read(1, 4, {2, 3, 4, 5}),
                     // More than the capacity in one call keeps the newest.
                     ResetRing(),
                     Store(Span(1, 10)),
                     Check(2, 4, 2, 10),
                     Read(2, 4, {7, 8, 9, 10}),
                     Read(0, 2, {9, 10}),
                     // A store of nothing changes nothing, and an empty ring stays empty.
                     Store({}),
                     Check(2, 4, 2, 10),
                     ResetRing(),
                     Store({}),
                     Check(0, 0, 0, 0),
                     Refused(0, 1),
                 });
  // Slot order on file, not age order, after 1 to 10.
  EXPECT_EQ(Numbers(ReadWholeFile(name)), (std::vector<int>{9, 10, 7, 8}));
}

TYPED_TEST(RingTest, CapacityOneHoldsTheNewestRecord) {
  TypeParam ring(0, kRecordSize, kRecordSize, UniqueName("one"));
  RunSteps(ring, {Store({1}), Check(0, 1, 0, 1), Read(0, 1, {1}), Refused(0, 2), Refused(1, 1),
                  Store({2, 3, 4}), Check(0, 1, 3, 4), Read(0, 1, {4}), Store({5}),
                  Check(0, 1, 4, 5), Read(0, 1, {5}), Store({}), Check(0, 1, 4, 5)});
}

TYPED_TEST(RingTest, SizeNotAMultipleRoundsTheCapacityDown) {
  std::string name = UniqueName("odd");
  TypeParam ring(0, 4 * kRecordSize + 3, kRecordSize, name);
  EXPECT_EQ(FileLength(name), 4 * kRecordSize + 3);
  RunSteps(ring, {Store(Span(1, 6)), Check(2, 4, 1, 6), Read(2, 4, {3, 4, 5, 6})});
  std::vector<uint8_t> file = ReadWholeFile(name);
  ASSERT_EQ(file.size(), 4 * kRecordSize + 3);
  EXPECT_EQ(std::vector<uint8_t>(file.end() - 3, file.end()), std::vector<uint8_t>(3, 0));
}

TYPED_TEST(RingTest, ResetKeepsTheFileBytes) {
  std::string name = UniqueName("reset");
  TypeParam ring(0, 4 * kRecordSize, kRecordSize, name);
  RunSteps(ring, {Store({1, 2, 3}), ResetRing(), Check(0, 0, 0, 0), Refused(0, 1), Store({8}),
                  Check(0, 1, 0, 1), Read(0, 1, {8})});
  EXPECT_EQ(Numbers(ReadWholeFile(name)), (std::vector<int>{8, 2, 3, 0}));
}

TYPED_TEST(RingTest, WorkFileIsSizedZeroAndRemovedUnlessKept) {
  std::string removed = UniqueName("removed");
  std::string kept = UniqueName("kept");
  {
    TypeParam plain(0, 1000, kRecordSize, removed);
    TypeParam keep(TRACE_BUFFER_KEEP_FILE | 0xF0, 4 * kRecordSize, kRecordSize, kept);
    EXPECT_EQ(ReadWholeFile(removed), std::vector<uint8_t>(1000, 0));
    RunSteps(keep, {Store(Span(1, 5))});
  }
  EXPECT_FALSE(FileExists(removed));
  EXPECT_EQ(Numbers(ReadWholeFile(kept)), (std::vector<int>{5, 2, 3, 4}));
}

TYPED_TEST(RingTest, ConstructionTruncatesAnExistingFile) {
  std::string name = UniqueName("existing");
  qv::test::WriteWholeFile(name, std::vector<uint8_t>(100, 0x55));
  TypeParam ring(0, 10, kRecordSize, name);
  EXPECT_EQ(ReadWholeFile(name), std::vector<uint8_t>(10, 0));
}

TYPED_TEST(RingTest, DefaultNameCarriesTheHandle) {
  std::string name;
  {
    TypeParam ring(0, 64, kRecordSize);
    ASSERT_NE(ring.handle(), -1);
    name = std::string(TypeParam::kDefaultStem) + std::to_string(ring.handle()) + ".qvd";
    EXPECT_EQ(FileLength(name), 64);
  }
  EXPECT_FALSE(FileExists(name));
}

TYPED_TEST(RingTest, TinySizesGiveFilesExactlyThatLong) {
  for (int64_t size : {0, 1, 2}) {
    std::string name = UniqueName("tiny");
    TypeParam ring(0, size, 1, name);
    ASSERT_NE(ring.handle(), -1) << size;
    EXPECT_EQ(FileLength(name), size);
  }
  TypeParam one(0, 1, 1, UniqueName("tiny"));
  RunSteps(one, {Store({7, 9}), Check(0, 1, 1, 2)});
}

TYPED_TEST(RingTest, CapacityZeroRefusesRecords) {
  struct Case {
    int64_t size;
    uint32_t record;
  };
  for (Case c : {Case{100, 0}, Case{4, 5}, Case{0, 5}}) {
    SCOPED_TRACE(std::to_string(c.size) + " / " + std::to_string(c.record));
    TypeParam ring(0, c.size, c.record, UniqueName("zero"));
    ASSERT_NE(ring.handle(), -1);
    uint8_t bytes[8] = {};
    EXPECT_EQ(ring.Put(bytes, 1), TRACE_E_PARAM);
    EXPECT_EQ(ring.Put(bytes, 0), 0);
    EXPECT_EQ(ring.Get(0, 1, bytes), TRACE_E_RANGE);
    EXPECT_EQ(ring.Current(), (Range{0, 0}));
    EXPECT_EQ(ring.Total(), 0);
    EXPECT_EQ(ring.Wraps(), 0);
  }
}

TYPED_TEST(RingTest, NullPointersChangeNothing) {
  TypeParam ring(0, 4 * kRecordSize, kRecordSize, UniqueName("null"));
  RunSteps(ring, {Store({1, 2})});
  EXPECT_EQ(ring.Put(nullptr, 1), TRACE_E_PARAM);
  EXPECT_EQ(ring.Put(nullptr, 0), TRACE_E_PARAM);
  EXPECT_EQ(ring.Get(0, 1, nullptr), TRACE_E_PARAM);
  RunSteps(ring, {Check(0, 2, 0, 2), Read(0, 2, {1, 2})});
  // Either output of a range may be skipped.
  EXPECT_EQ(ring.object.GetCurrentRange(nullptr, nullptr), 0);
  EXPECT_EQ(ring.object.GetTotalRange(nullptr, nullptr, nullptr), 0);
}

TYPED_TEST(RingTest, FailedSetUpGivesNoHandleButUsesTheNumber) {
  struct Case {
    const char* what;
    uint32_t flags;
    bool keeps;  // the created file stays behind
  };
  for (Case c : {Case{"sizing write fails", 0, false},
                 Case{"sizing write fails, file kept", TRACE_BUFFER_KEEP_FILE, true}}) {
    SCOPED_TRACE(c.what);
    std::string name = UniqueName("sizing");
    qv::test::SetHandleCounter(500);
    qv::test::fault::SetWriteBudget(1);
    TypeParam failed(c.flags, 100, kRecordSize, name);
    qv::test::fault::Clear();
    EXPECT_EQ(failed.handle(), -1);
    EXPECT_EQ(FileExists(name), c.keeps);
    TypeParam next(0, 100, kRecordSize, UniqueName("next"));
    EXPECT_EQ(next.handle(), 502);
  }
  qv::test::SetHandleCounter(600);
  TypeParam missing_folder(0, 100, kRecordSize, "no_such_folder/ring.qvd");
  EXPECT_EQ(missing_folder.handle(), -1);
  // An object that cannot be allocated takes no number and makes no file.
  std::string unallocated = UniqueName("unallocated");
  qv::test::FailAllocations(1);
  TypeParam unmade(0, 100, kRecordSize, unallocated);
  qv::test::FailAllocations(0);
  EXPECT_EQ(unmade.handle(), -1);
  EXPECT_FALSE(FileExists(unallocated));
  TypeParam next(0, 100, kRecordSize, UniqueName("next"));
  EXPECT_EQ(next.handle(), 602);

  uint8_t bytes[kRecordSize] = {};
  EXPECT_EQ(missing_folder.Put(bytes, 1), TRACE_E_NOOBJECT);
  EXPECT_EQ(missing_folder.Get(0, 1, bytes), TRACE_E_NOOBJECT);
  EXPECT_EQ(missing_folder.object.GetTotalRange(nullptr, nullptr, nullptr), TRACE_E_NOOBJECT);
  EXPECT_EQ(missing_folder.Reset(), TRACE_E_NOOBJECT);
  EXPECT_EQ(missing_folder.Wraps(), TRACE_E_NOOBJECT);
  EXPECT_EQ(missing_folder.object.GetCurrentRange(nullptr, nullptr), TRACE_E_NOOBJECT);
}

TYPED_TEST(RingTest, SizeOutOfRangeFailsWithoutAFile) {
  // 2^31 for the plain ring, a negative size for the large one.
  int64_t size = std::is_same_v<TypeParam, PlainRing> ? int64_t{1} << 31 : -100;
  std::string name = UniqueName("bad_size");
  qv::test::SetHandleCounter(700);
  TypeParam failed(TRACE_BUFFER_KEEP_FILE, size, kRecordSize, name);
  EXPECT_EQ(failed.handle(), -1);
  EXPECT_FALSE(FileExists(name));
  TypeParam next(0, 100, kRecordSize, UniqueName("next"));
  EXPECT_EQ(next.handle(), 702);
}

// A pre-existing file under a name that cannot be taken is not this ring's.
TYPED_TEST(RingTest, RefusedSizeLeavesAnExistingFileAlone) {
  int64_t size = std::is_same_v<TypeParam, PlainRing> ? int64_t{0xFFFFFFFF} : -1;
  std::string name = UniqueName("not_ours");
  qv::test::WriteWholeFile(name, {1, 2, 3});
  { TypeParam failed(0, size, kRecordSize, name); }
  EXPECT_EQ(ReadWholeFile(name), (std::vector<uint8_t>{1, 2, 3}));
}

TYPED_TEST(RingTest, ShortWriteStoresOnlyWholeRecords) {
  std::string name = UniqueName("short");
  TypeParam ring(0, 8 * kRecordSize, kRecordSize, name);
  RunSteps(ring, {Store({1, 2, 3})});
  // Room for two and a half records: 4 and 5 arrive, 6 does not count.
  std::vector<uint8_t> bytes = Encode(Span(4, 8));
  qv::test::fault::SetWriteBudget(2 * kRecordSize + 2);
  EXPECT_EQ(ring.Put(bytes.data(), 5), TRACE_E_FILE);
  qv::test::fault::Clear();
  RunSteps(ring, {Check(0, 5, 0, 5), Read(0, 5, {1, 2, 3, 4, 5}), Store({6}), Read(5, 1, {6})});

  // A store across the end that fails in its second stretch.
  bytes = Encode(Span(7, 10));
  qv::test::fault::SetWriteBudget(0);
  EXPECT_EQ(ring.Put(bytes.data(), 4), TRACE_E_FILE);
  RunSteps(ring, {Check(0, 6, 0, 6)});
  qv::test::fault::SetWriteBudget(3 * kRecordSize);
  EXPECT_EQ(ring.Put(bytes.data(), 4), TRACE_E_FILE);  // 7 and 8 to slots 6 and 7, 9 to slot 0
  qv::test::fault::Clear();
  RunSteps(ring, {Check(1, 8, 1, 9), Read(1, 8, Span(2, 9))});
}

TYPED_TEST(RingTest, ShortReadIsAFileError) {
  TypeParam ring(0, 4 * kRecordSize, kRecordSize, UniqueName("short_read"));
  RunSteps(ring, {Store(Span(1, 6))});
  uint8_t buffer[4 * kRecordSize];
  qv::test::fault::SetReadLimit(kRecordSize);
  EXPECT_EQ(ring.Get(0, 1, buffer), 0);
  EXPECT_EQ(ring.Get(2, 2, buffer), TRACE_E_FILE);
  EXPECT_EQ(ring.Get(3, 2, buffer), 0);  // one record either side of the end
  qv::test::fault::SetReadLimit(0);
  EXPECT_EQ(ring.Get(3, 2, buffer), TRACE_E_FILE);
  qv::test::fault::Clear();
}

TEST(PlainRing, NegativeCountChangesNothing) {
  PlainRing ring(0, 4 * kRecordSize, kRecordSize, UniqueName("negative"));
  RunSteps(ring, {Store({1})});
  uint8_t bytes[kRecordSize] = {};
  EXPECT_EQ(ring.Put(bytes, -1), TRACE_E_PARAM);
  EXPECT_EQ(ring.Get(0, -1, bytes), TRACE_E_RANGE);
  RunSteps(ring, {Check(0, 1, 0, 1)});
}

TEST(PlainRing, TransfersOfTwoGigabytesOrMoreAreRefused) {
  PlainRing ring(0, 16, 2, UniqueName("long"));
  uint8_t bytes[16] = {};
  ASSERT_EQ(ring.Put(bytes, 8), 0);
  // 2^30 records of 2 bytes pass 2^31 - 1; none is looked at.
  EXPECT_EQ(ring.Put(bytes, int32_t{1} << 30), TRACE_E_PARAM);
  EXPECT_EQ(ring.Get(0, int32_t{1} << 30, bytes), TRACE_E_RANGE);
  EXPECT_EQ(ring.Current(), (Range{0, 8}));
  EXPECT_EQ(ring.Total(), 8);
}

}  // namespace
