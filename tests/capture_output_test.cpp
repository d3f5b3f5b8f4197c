// The worker's file output and the raw decoder on their own: what reaches the
// file when it cannot take everything, and one write per chunk.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/decoders/raw_decoder.h"
#include "capture/stream/capture_output.h"
#include "platform/file.h"
#include "support/recording_output.h"
#include "support/seams.h"
#include "support/test_support.h"

namespace {

namespace platform = qv::platform;
using qv::capture::FileOutput;

class CaptureOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = qv::test::UniqueName("output");
    file_ = platform::OpenFile(name_.c_str(), platform::Disposition::kCreateAlways);
    ASSERT_NE(file_, platform::kNoFile);
  }
  void TearDown() override {
    qv::test::fault::Clear();
    platform::CloseFile(file_);
  }

  std::string name_;
  platform::FileHandle file_ = platform::kNoFile;
  std::vector<uint8_t> data_ = std::vector<uint8_t>(100, 0x42);
};

TEST_F(CaptureOutput, ShortWriteKeepsWhatGotThroughAndFailsTheRest) {
  FileOutput output;
  output.Open(file_, 0, 0, 0);
  qv::test::fault::SetWriteBudget(130);
  EXPECT_EQ(output.Write(data_.data(), 100), 100u);
  EXPECT_FALSE(output.failed());
  EXPECT_EQ(output.Write(data_.data(), 100), 30u);
  EXPECT_TRUE(output.failed());
  qv::test::fault::SetWriteBudget(-1);
  EXPECT_EQ(output.Write(data_.data(), 10), 0u);  // stays failed
  EXPECT_EQ(qv::test::FileLength(name_), 130);
}

// A full disk that cuts a record in half: the half is taken back, so the file
// ends on a record boundary of the header's record size, never before the
// records of earlier captures.
TEST_F(CaptureOutput, ShortWriteTakesBackAHalfWrittenRecord) {
  struct Case {
    uint32_t opened;  // running length when the capture opened the file
    int64_t budget;
    uint32_t expected_length;
  };
  const Case cases[] = {
      {32, 20, 32 + 13},      // 20 bytes got through: one record and 7 bytes of the next
      {32, 13, 32 + 13},      // cut exactly at a record boundary: nothing to take back
      {32 + 5, 4, 32 + 5},    // the earlier capture's partial record is not this one's
      {32 + 5, 12, 32 + 13},  // ... but the record it completes stays
  };
  for (const Case& c : cases) {
    platform::TruncateFile(file_, c.opened);
    FileOutput output;
    output.Open(file_, c.opened, c.opened, 13);
    qv::test::fault::SetWriteBudget(c.budget);
    uint32_t put = output.Write(data_.data(), 40);
    qv::test::fault::SetWriteBudget(-1);
    EXPECT_TRUE(output.failed());
    EXPECT_EQ(output.length(), c.expected_length) << c.budget;
    EXPECT_EQ(put, c.expected_length - c.opened) << c.budget;
    EXPECT_EQ(qv::test::FileLength(name_), c.expected_length) << c.budget;
  }
}

// At a limit of the header's counts the whole records that still fit are
// written, and the output ends there.
TEST_F(CaptureOutput, WriteAtALimitKeepsTheWholeRecordsThatFit) {
  struct Case {
    int64_t end;
    uint32_t length;
    uint32_t record_size;
    uint32_t written;  // of a write of 100 bytes
  };
  constexpr uint32_t kMost = 0xFFFFFFFFu;
  constexpr uint32_t kLastBoundary = 32 + (kMost - 32) / 13 * 13;  // 2 bytes before kMost
  const Case cases[] = {
      {0, kMost - 60, 0, 60},                    // no records to keep whole: up to the last byte
      {0, kLastBoundary - 52, 13, 52},           // the running length limits: 4 records
      {0, kLastBoundary, 13, 0},                 // the room holds no whole record
      {0, kLastBoundary - 60, 13, 60},           // completes a partial record of an earlier capture
      {kMost - 30, 32, 13, 26},                  // the file's end limits
      {kMost - 30, kLastBoundary - 52, 13, 26},  // the nearer one limits
      {0x100000000ll, 32, 13, 0},                // the file is already past
      {0, 32 + (1u << 31) - 7, 1, 7},            // one-byte records: the 2^31st is the last
      {0, 32 + 13 * 5 + 4, 13, 100},             // room enough: the whole write
  };
  for (const Case& c : cases) {
    platform::TruncateFile(file_, 0);
    FileOutput output;
    output.Open(file_, c.end, c.length, c.record_size);
    EXPECT_EQ(output.Write(data_.data(), 100), c.written) << c.length;
    EXPECT_EQ(output.length(), c.length + c.written) << c.length;
    bool limited = c.written < 100;
    EXPECT_EQ(output.failed(), limited) << c.length;
    if (c.written > 0) {
      EXPECT_EQ(qv::test::FileLength(name_), c.end + c.written) << c.length;
    }
    if (limited) {
      EXPECT_EQ(output.Write(data_.data(), 1), 0u) << "stays ended";
    }
  }
}

TEST_F(CaptureOutput, RawDecoderWritesEachChunkOnce) {
  qv::capture::RawDecoder decoder;
  qv::test::RecordingOutput output;
  output.LimitFile(150);
  EXPECT_EQ(decoder.Decode(data_.data(), 100, output), 100);
  EXPECT_EQ(decoder.Decode(data_.data(), 100, output), 50);  // what reached the file
  EXPECT_EQ(output.writes, (std::vector<uint32_t>{100, 100}));
  EXPECT_EQ(output.deliveries.size(), 0u);
}

TEST_F(CaptureOutput, RawDecoderReportsTheRefusal) {
  qv::capture::RawDecoder decoder;
  qv::test::RecordingOutput output(30);
  output.RefuseDelivery(2, -8);
  EXPECT_EQ(decoder.Decode(data_.data(), 100, output), -8);
  EXPECT_EQ(output.deliveries, (std::vector<int32_t>{30, 30, 30}));
  EXPECT_EQ(output.questions, 1);
  EXPECT_EQ(decoder.Decode(data_.data(), 100, output), 100);
  EXPECT_EQ(output.bytes.size(), 160u);
}

}  // namespace
