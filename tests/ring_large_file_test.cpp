// Rings whose offsets pass 32 bits: a sparse work file beyond 4 GiB for the
// large ring, the largest plain ring, 64-bit totals, and transfers longer than
// one platform call.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "buffers/ring.h"
#include "platform/file.h"
#include "ring_fixture.h"
#include "support/test_support.h"

namespace {

using namespace ringtest;
using qv::buffers::LargeWidth;
using qv::buffers::PlainWidth;
using qv::buffers::Ring;
using qv::test::FileExists;
using qv::test::FileLength;
using qv::test::UniqueName;

constexpr int64_t kGiB = int64_t{1} << 30;
constexpr uint32_t kBigRecord = 4096;

// Pretends the first `count` slots were filled in order (their bytes stay the
// zeros of the sparse file), so the next store lands in slot `count`.
template <class Width>
void FillTo(Ring<Width>& ring, int64_t count) {
  ring.writePos = static_cast<typename Width::Slot>(count);
  ring.lastIndex = static_cast<typename Width::Slot>(count - 1);
  ring.totalRecords = static_cast<typename Width::Total>(count);
}

std::vector<uint8_t> ReadFileAt(const std::string& name, int64_t offset, size_t length) {
  std::vector<uint8_t> bytes(length);
  qv::platform::FileHandle file =
      qv::platform::OpenFile(name.c_str(), qv::platform::Disposition::kOpenExisting);
  int64_t got = qv::platform::ReadAt(file, offset, bytes.data(), length);
  qv::platform::CloseFile(file);
  bytes.resize(got < 0 ? 0 : static_cast<size_t>(got));
  return bytes;
}

TEST(RingLargeFile, WorkFileBeyondFourGigabytesIsExactlyItsSize) {
  std::string name = UniqueName("five_gib");
  const int64_t size = 5 * kGiB + 3;
  {
    ClassTraceLargeBuffer ring(0, size, kBigRecord, name.c_str());
    if (HandleOf(ring) == -1) GTEST_SKIP() << "the file system cannot hold a sparse 5 GiB file";
    EXPECT_EQ(FileLength(name), size);
    int64_t first = -1, count = -1, total = -1;
    std::vector<uint8_t> record = Encode({42}, kBigRecord);
    ASSERT_EQ(ring.PutRecords(record.data(), 1), 0);
    ASSERT_EQ(ring.GetTotalRange(&first, &count, &total), 0);
    EXPECT_EQ(std::make_pair(first, count), std::make_pair(int64_t{0}, int64_t{1}));
    EXPECT_EQ(total, 1);
  }
  EXPECT_FALSE(FileExists(name));
}

TEST(RingLargeFile, RecordBeyondFourGigabytesLandsAtItsOffset) {
  std::string name = UniqueName("beyond");
  Ring<LargeWidth> ring;
  if (ring.SetUp(1, 0, 5 * kGiB, kBigRecord, name.c_str()) != 0) {
    GTEST_SKIP() << "the file system cannot hold a sparse 5 GiB file";
  }
  const int64_t slot = (4 * kGiB) / kBigRecord + 5;  // offset 4 GiB + 20 KiB
  FillTo(ring, slot);
  std::vector<uint8_t> records = Encode({7, 8}, kBigRecord);
  int64_t stored = 0;
  ASSERT_EQ(ring.Store(records.data(), 2, &stored), 0);
  EXPECT_EQ(stored, 2);
  EXPECT_EQ(ReadFileAt(name, slot * kBigRecord, 2 * kBigRecord), records);
  EXPECT_EQ(ReadFileAt(name, slot * kBigRecord - 8, 8), std::vector<uint8_t>(8, 0));

  std::vector<uint8_t> back(2 * kBigRecord);
  ASSERT_EQ(ring.Read(slot, 2, back.data()), 0);
  EXPECT_EQ(back, records);
  int64_t first = -1, count = -1;
  ring.Range(&first, &count);
  EXPECT_EQ(count, slot + 2);
  EXPECT_EQ(FileLength(name), 5 * kGiB);
}

// At 2^31 - 1 bytes slot offsets and index sums come close to 32 bits.
TEST(RingLargeFile, LargestPlainRingWrapsAtItsLastSlot) {
  std::string name = UniqueName("plain_max");
  Ring<PlainWidth> ring;
  const int64_t size = (int64_t{1} << 31) - 1;
  if (ring.SetUp(1, 0, size, kRecordSize, name.c_str()) != 0) {
    GTEST_SKIP() << "the file system cannot hold a sparse 2 GiB file";
  }
  const int64_t capacity = size / kRecordSize;
  FillTo(ring, capacity - 1);
  std::vector<uint8_t> records = Encode({1, 2, 3});
  int64_t stored = 0;
  ASSERT_EQ(ring.Store(records.data(), 3, &stored), 0);  // last slot, then slots 0 and 1
  int32_t first = -1, count = -1;
  ring.Range(&first, &count);
  EXPECT_EQ(first, 2);
  EXPECT_EQ(count, capacity);
  EXPECT_EQ(ring.WrapCount(), 1);
  EXPECT_EQ(ReadFileAt(name, (capacity - 1) * kRecordSize, kRecordSize), Encode({1}));
  std::vector<uint8_t> back(3 * kRecordSize);
  ASSERT_EQ(ring.Read(capacity - 1, 3, back.data()), 0);
  EXPECT_EQ(back, records);
}

TEST(RingLargeFile, TotalAndWrapCountKeepSixtyFourBits) {
  Ring<LargeWidth> ring;
  ASSERT_EQ(ring.SetUp(0, 0, kRecordSize, kRecordSize, UniqueName("wraps").c_str()), 0);
  ring.totalRecords = (int64_t{1} << 32) + 5;
  ring.writePos = 0;
  ring.lastIndex = 0;
  std::vector<uint8_t> record = Encode({1});
  int64_t stored = 0;
  ASSERT_EQ(ring.Store(record.data(), 1, &stored), 0);
  int64_t total = 0;
  ring.TotalRange(nullptr, nullptr, &total);
  EXPECT_EQ(total, (int64_t{1} << 32) + 6);
  EXPECT_EQ(ring.WrapCount(), 5);  // the low 32 bits of 2^32 + 5

  // The plain total wraps modulo 2^32 instead.
  Ring<PlainWidth> plain;
  ASSERT_EQ(plain.SetUp(0, 0, kRecordSize, kRecordSize, UniqueName("wraps").c_str()), 0);
  plain.totalRecords = 0xFFFFFFFF;
  plain.lastIndex = 0;
  std::vector<uint8_t> two = Encode({1, 2});
  ASSERT_EQ(plain.Store(two.data(), 2, &stored), 0);
  EXPECT_EQ(plain.totalRecords, 1u);
  EXPECT_EQ(plain.WrapCount(), 0);
}

// A fake platform call that takes at most `limit` bytes and logs each call.
struct FakeCall {
  struct Entry {
    int64_t offset;
    size_t length;
    const uint8_t* data;
  };
  int64_t operator()(qv::platform::FileHandle, int64_t offset, const uint8_t* data, size_t length) {
    log->push_back({offset, length, data});
    return static_cast<int64_t>(length < limit ? length : limit);
  }
  std::vector<Entry>* log;
  size_t limit;
};

TEST(RingLargeFile, TransferLongerThanOneCallIsSplitNotTruncated) {
  std::vector<FakeCall::Entry> log;
  uint8_t data[10] = {};
  EXPECT_EQ(qv::buffers::TransferAll(FakeCall{&log, 100}, 1, 1000, data, 10, 4), 10u);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1].offset, 1004);
  EXPECT_EQ(log[1].data, data + 4);
  EXPECT_EQ(log[2].offset, 1008);
  EXPECT_EQ(log[2].length, 2u);

  // A call that comes up short ends the transfer with what moved.
  log.clear();
  EXPECT_EQ(qv::buffers::TransferAll(FakeCall{&log, 3}, 1, 0, data, 10, 4), 3u);
  EXPECT_EQ(log.size(), 1u);
}

}  // namespace
