// A full disk, two ways: a small tmpfs mounted by the test (as root only),
// where the kernel refuses the write that does not fit and still lets a block
// already on disk be rewritten, and the platform's write budget, which cuts
// every write short once it is spent, the rewrite of a header included.
//
// Either way a capture that fills the disk ends by itself, a ring store that
// fills it says TRACE_E_FILE, and everything the file's header or the ring
// counts reads back intact.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <quorvental/quorvental.h>

#include "ring_fixture.h"
#include "support/scripted_input.h"
#include "support/seams.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using qv::test::BytesOf;
using qv::test::CountingReads;
using qv::test::HeaderWords;
using qv::test::InputScript;
using qv::test::InputSlot;
using qv::test::ReadHeaderWords;
using qv::test::ReadWholeFile;
using qv::test::ScriptedInputProc;

constexpr uint32_t kRecord = 13;
constexpr int64_t kDiskBytes = 64 * 1024;
constexpr int32_t kRawFormat = 7;  // copied unchanged: record i is input bytes 13i to 13i + 12

// A disk that holds kDiskBytes: a tmpfs mounted at `folder`, or the scratch
// directory with the write budget set once the files are made.
class Disk {
 public:
  virtual ~Disk() = default;
  virtual std::string Path(const std::string& name) const = 0;
  virtual void Fill() {}  // the files exist: from here on the disk is small
};

class Tmpfs final : public Disk {
 public:
  // Empty when it is mounted, else why not.
  std::string Mount() {
#if defined(_WIN32)
    return "tmpfs is a Linux file system";
#else
    folder_ = fs::absolute(qv::test::UniqueName("disk")).string();
    fs::create_directory(folder_);
    std::string command = "mount -t tmpfs -o size=" + std::to_string(kDiskBytes) + " tmpfs " +
                          folder_ + " 2>/dev/null";
    if (std::system(command.c_str()) != 0) return "mount -t tmpfs failed: it needs root";
    mounted_ = true;
    return "";
#endif
  }
  ~Tmpfs() override {
    if (mounted_) std::system(("umount " + folder_).c_str());
  }
  std::string Path(const std::string& name) const override {
    return folder_ + "/" + name;
  }

 private:
  std::string folder_;
  bool mounted_ = false;
};

class Budget final : public Disk {
 public:
  std::string Path(const std::string& name) const override { return qv::test::UniqueName(name); }
  void Fill() override { qv::test::fault::SetWriteBudget(kDiskBytes); }
};

class FullDisk : public qv::test::CaptureTest {
 protected:
  // The disks this run can make; a tmpfs that cannot be mounted is reported.
  std::vector<std::unique_ptr<Disk>> Disks() {
    std::vector<std::unique_ptr<Disk>> disks;
    auto tmpfs = std::make_unique<Tmpfs>();
    std::string why = tmpfs->Mount();
    if (why.empty()) {
      disks.push_back(std::move(tmpfs));
    } else {
      std::cout << "[ NOTE     ] no tmpfs: " << why << "; the write budget stands in alone\n";
    }
    disks.push_back(std::make_unique<Budget>());
    return disks;
  }

  static std::vector<uint8_t> Records(ClassQuorvental& stream, int32_t count) {
    std::vector<uint8_t> bytes(static_cast<size_t>(count) * kRecord);
    EXPECT_EQ(stream.GetRecords(0, count, bytes.data()), 0);
    return bytes;
  }
};

// On a real disk the final header is written over the first block, which is
// already on disk: it records the failure and counts the whole records that
// made it.
TEST_F(FullDisk, CaptureOnTmpfsEndsWithAHeaderThatCountsWhatIsOnFile) {
  Tmpfs disk;
  std::string why = disk.Mount();
  if (!why.empty()) GTEST_SKIP() << why;
  std::string name = disk.Path("capture.qvd");
  // 104000 bytes of input for a 65536-byte disk.
  std::vector<qv::test::ScriptedRead> reads = CountingReads(std::vector<size_t>(8, 13000));
  {
    ClassQuorvental stream(0, name.c_str(), kRecord, nullptr);
    InputSlot(0).Load(InputScript{kRawFormat, reads, TRACE_INPUT_END, /*hold=*/true});
    ASSERT_EQ(stream.StartInputStream(TRACE_START_NEW_FILE, ScriptedInputProc<0>), 0);
    ASSERT_TRUE(qv::test::WaitForIdle(stream));  // ended by the disk, not by the input

    HeaderWords h = ReadHeaderWords(name);
    int64_t length = qv::test::FileLength(name);
    EXPECT_EQ(h.status, TRACE_E_FILE);
    EXPECT_GT(length, kDiskBytes / 2);
    EXPECT_LE(length, kDiskBytes);
    EXPECT_EQ(h.totalLength, static_cast<uint32_t>(length));
    EXPECT_EQ(h.recordCount, (h.totalLength - 32) / kRecord);
    EXPECT_EQ(h.last, static_cast<int32_t>(h.recordCount) - 1);

    int32_t count = static_cast<int32_t>(h.recordCount);
    std::vector<uint8_t> input = BytesOf(reads);
    EXPECT_EQ(Records(stream, count),
              std::vector<uint8_t>(input.begin(), input.begin() + count * kRecord));
    std::vector<uint8_t> one(kRecord);
    EXPECT_EQ(stream.GetRecords(count, 1, one.data()), TRACE_E_RANGE);
  }
}

// Once space is freed, the next capture appends in step with the records: the
// record that the full disk cut in half was taken back, so no later record is
// read from the wrong offset.
TEST_F(FullDisk, CaptureAfterAFullDiskAppendsInStep) {
  Tmpfs disk;
  std::string why = disk.Mount();
  if (!why.empty()) GTEST_SKIP() << why;
  std::string name = disk.Path("capture.qvd");
  std::string ballast = disk.Path("ballast");
  qv::test::WriteWholeFile(ballast, std::vector<uint8_t>(16 * 1024, 1));
  ClassQuorvental stream(0, name.c_str(), kRecord, nullptr);
  std::vector<qv::test::ScriptedRead> full = CountingReads(std::vector<size_t>(8, 13000 + 5));
  InputSlot(0).Load(InputScript{kRawFormat, full, TRACE_INPUT_END, /*hold=*/true});
  ASSERT_EQ(stream.StartInputStream(TRACE_START_NEW_FILE, ScriptedInputProc<0>), 0);
  ASSERT_TRUE(qv::test::WaitForIdle(stream));
  HeaderWords h = ReadHeaderWords(name);
  ASSERT_EQ(h.status, TRACE_E_FILE);
  EXPECT_EQ((h.totalLength - 32) % kRecord, 0u);
  EXPECT_EQ(qv::test::FileLength(name), static_cast<int64_t>(h.totalLength));

  fs::remove(ballast);
  std::vector<qv::test::ScriptedRead> more = CountingReads({50 * kRecord}, 7);
  InputSlot(0).Load(InputScript{kRawFormat, more});
  ASSERT_EQ(stream.StartInputStream(0, ScriptedInputProc<0>), 0);
  ASSERT_TRUE(qv::test::WaitForIdle(stream));
  HeaderWords after = ReadHeaderWords(name);
  EXPECT_EQ(after.status, 0);
  ASSERT_EQ(after.recordCount, h.recordCount + 50);

  std::vector<uint8_t> expected = BytesOf(full);
  expected.resize(h.recordCount * kRecord);
  std::vector<uint8_t> appended = BytesOf(more);
  expected.insert(expected.end(), appended.begin(), appended.end());
  EXPECT_EQ(Records(stream, static_cast<int32_t>(after.recordCount)), expected);
}

// The budget also refuses the final header, so the file keeps the header of
// the capture's start: the earlier captures' records, every one intact.
TEST_F(FullDisk, CaptureUnderTheWriteBudgetLeavesTheEarlierCapturesAsTheyWere) {
  std::string name = qv::test::UniqueName("budget");
  ClassQuorvental stream(0, name.c_str(), kRecord, nullptr);
  std::vector<qv::test::ScriptedRead> earlier = CountingReads(std::vector<size_t>(20, kRecord));
  InputSlot(0).Load(InputScript{kRawFormat, earlier});
  ASSERT_EQ(stream.StartInputStream(0, ScriptedInputProc<0>), 0);
  ASSERT_TRUE(qv::test::WaitForIdle(stream));
  std::vector<uint8_t> before = ReadWholeFile(name);

  qv::test::fault::SetWriteBudget(5 * kRecord + 6);
  InputSlot(0).Load(InputScript{kRawFormat, CountingReads(std::vector<size_t>(100, kRecord), 99),
                                TRACE_INPUT_END, /*hold=*/true});
  ASSERT_EQ(stream.StartInputStream(0, ScriptedInputProc<0>), 0);
  ASSERT_TRUE(qv::test::WaitForIdle(stream));
  qv::test::fault::SetWriteBudget(-1);

  // The budget let 5 records and 6 bytes through; the half record is taken back.
  std::vector<uint8_t> after = ReadWholeFile(name);
  ASSERT_EQ(after.size(), before.size() + 5 * kRecord);
  EXPECT_EQ(std::vector<uint8_t>(after.begin(), after.begin() + static_cast<long>(before.size())),
            before);
  int32_t first = 9, last = 9;
  EXPECT_EQ(stream.GetCurrentRange(&first, &last), 0);
  EXPECT_EQ(last, 19);
  EXPECT_EQ(Records(stream, 20), BytesOf(earlier));
}

// A ring whose file is far larger than the disk: the file is sparse, so the
// disk fills while slots are first written.
template <class Ring>
void FillRing(Disk& disk) {
  constexpr uint32_t kSize = 100;
  constexpr int kBatch = 40;  // 4000 bytes a store
  std::string name = disk.Path("ring.qvd");
  Ring ring(0, 1 << 20, kSize, name);
  ASSERT_NE(ring.handle(), -1);
  disk.Fill();
  std::vector<int> stored;
  int refusals = 0;
  for (int next = 1; refusals < 3 && next < 100000; next += kBatch) {
    std::vector<int> batch = ringtest::Span(next, next + kBatch - 1);
    int64_t before = ring.Current().count;
    int result = ring.Put(ringtest::Encode(batch, kSize).data(), kBatch);
    int64_t taken = ring.Current().count - before;
    ASSERT_GE(taken, 0);
    ASSERT_LE(taken, kBatch);
    stored.insert(stored.end(), batch.begin(), batch.begin() + taken);
    if (result == TRACE_E_FILE) {
      ++refusals;
      ASSERT_LT(taken, kBatch);
    } else {
      ASSERT_EQ(result, 0);
      ASSERT_EQ(taken, kBatch);
    }
    ASSERT_EQ(ring.Total(), static_cast<int64_t>(stored.size()));
  }
  qv::test::fault::SetWriteBudget(-1);
  ASSERT_EQ(refusals, 3);
  ASSERT_GT(stored.size(), 0u);
  EXPECT_LE(stored.size() * kSize, static_cast<size_t>(kDiskBytes));
  std::vector<uint8_t> back(stored.size() * kSize);
  ASSERT_EQ(ring.Get(0, static_cast<int64_t>(stored.size()), back.data()), 0);
  EXPECT_EQ(ringtest::Numbers(back, kSize), stored);
}

TEST_F(FullDisk, RingStoreThatFillsTheDiskIsRefusedAndKeepsWhatItStored) {
  for (auto& disk : Disks()) {
    FillRing<ringtest::PlainRing>(*disk);
    FillRing<ringtest::LargeRing>(*disk);
  }
}

}  // namespace
