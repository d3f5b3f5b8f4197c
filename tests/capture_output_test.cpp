// The worker's file output and the raw decoder on their own: what reaches the
// file when it cannot take everything, and one write per chunk.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/capture_output.h"
#include "capture/raw_decoder.h"
#include "platform/fault.h"
#include "platform/file.h"
#include "support/recording_output.h"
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
    platform::fault::Clear();
    platform::CloseFile(file_);
  }

  std::string name_;
  platform::FileHandle file_ = platform::kNoFile;
  std::vector<uint8_t> data_ = std::vector<uint8_t>(100, 0x42);
};

TEST_F(CaptureOutput, ShortWriteKeepsWhatGotThroughAndFailsTheRest) {
  FileOutput output;
  output.Open(file_, 0, 0);
  platform::fault::SetWriteBudget(130);
  EXPECT_EQ(output.Write(data_.data(), 100), 100u);
  EXPECT_FALSE(output.failed());
  EXPECT_EQ(output.Write(data_.data(), 100), 30u);
  EXPECT_TRUE(output.failed());
  platform::fault::SetWriteBudget(-1);
  EXPECT_EQ(output.Write(data_.data(), 10), 0u);  // stays failed
  EXPECT_EQ(qv::test::FileLength(name_), 130);
}

struct LimitCase {
  int64_t end;
  uint32_t length;
  uint32_t room;  // the most that may still be added
};

TEST_F(CaptureOutput, WriteThatWouldPassThirtyTwoBitsIsNotMade) {
  const LimitCase cases[] = {
      {0, 0xFFFFFFFFu - 100, 100},                 // the running length limits
      {0xFFFFFFFFll - 60, 0, 60},                  // the file's end limits
      {0xFFFFFFFFll - 60, 0xFFFFFFFFu - 100, 60},  // the nearer one limits
      {0x100000000ll, 0, 0},                       // the file is already past
  };
  for (const LimitCase& c : cases) {
    FileOutput output;
    output.Open(file_, c.end, c.length);
    EXPECT_EQ(output.Write(data_.data(), c.room + 1), 0u) << c.end;
    EXPECT_TRUE(output.failed()) << c.end;
  }
  EXPECT_EQ(qv::test::FileLength(name_), 0);

  FileOutput output;
  output.Open(file_, 0, 0xFFFFFFFFu - 10);
  EXPECT_EQ(output.Write(data_.data(), 10), 10u);  // up to the last byte
  EXPECT_FALSE(output.failed());
  EXPECT_EQ(output.Write(data_.data(), 1), 0u);
  EXPECT_TRUE(output.failed());
  EXPECT_EQ(qv::test::FileLength(name_), 10);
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
