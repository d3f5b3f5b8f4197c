// The decoders' file writes gathered into blocks, against the capture file
// itself: the file ends up with the bytes that one write per batch would have
// left, when the disk fills up and when the file would pass 2^32 - 1 bytes.
// Deliveries gathered into blocks reach the host as from a plain batch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/decoders/packet_decoder.h"
#include "capture/decoders/serial_decoder.h"
#include "capture/decoders/serial_decoder_fast.h"
#include "capture/stream/capture_output.h"
#include "platform/file.h"
#include "support/recording_output.h"
#include "support/seams.h"
#include "support/test_support.h"
#include "synth/serial_encoder.h"

namespace {

namespace platform = qv::platform;
using qv::capture::FileOutput;

class RecordBlocks : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = qv::test::UniqueName("blocks");
    file_ = platform::OpenFile(name_.c_str(), platform::Disposition::kCreateAlways);
    ASSERT_NE(file_, platform::kNoFile);
  }
  void TearDown() override {
    qv::test::fault::Clear();
    platform::CloseFile(file_);
  }

  // A file output of 13-byte records on the file made empty again, which may
  // still add `records` whole records before its running length passes
  // 2^32 - 1 (and 2 bytes more, which make no record).
  void OpenWithRoom(FileOutput& output, uint32_t records) {
    constexpr uint32_t kLastBoundary = 32 + (0xFFFFFFFFu - 32) / 13 * 13;
    platform::CloseFile(file_);
    file_ = platform::OpenFile(name_.c_str(), platform::Disposition::kCreateAlways);
    output.Open(file_, 0, kLastBoundary - records * 13, 13);
  }

  std::string name_;
  platform::FileHandle file_ = platform::kNoFile;
};

std::vector<uint8_t> SerialSteps(int records) {
  return qv::synth::SerialEncoder().Absolute(0x1000).Step(records - 1).Bytes();
}

std::vector<uint8_t> KindTwoPackets(int count) {
  std::vector<uint8_t> chunk(static_cast<size_t>(count) * 32, 0);
  for (int i = 0; i < count; ++i) qv::capture::StoreLe32(&chunk[i * 32 + 8], 2);
  return chunk;
}

template <class Decoder>
int32_t DecodeSerial(const std::vector<uint8_t>& words, FileOutput& output) {
  Decoder decoder(nullptr);
  decoder.Reset();
  return decoder.Decode(words.data(), static_cast<int32_t>(words.size() / 8), output);
}

// 200 records are 2600 bytes in batches of 64. With room for fewer, the
// records that fit reach the file, whole, and the output ends.
TEST_F(RecordBlocks, ABlockPastTheLengthLimitKeepsTheRecordsThatFit) {
  struct Case {
    uint32_t room;  // in records
    int32_t result;
  };
  for (const Case& c : {Case{153, 153 * 13}, Case{200, 2600}, Case{63, 63 * 13}, Case{0, 0}}) {
    for (bool fast : {false, true}) {
      SCOPED_TRACE(c.room * 2 + fast);
      FileOutput output;
      OpenWithRoom(output, c.room);
      int32_t result = fast ? DecodeSerial<qv::capture::FastSerialDecoder>(SerialSteps(200), output)
                            : DecodeSerial<qv::capture::SerialDecoder>(SerialSteps(200), output);
      EXPECT_EQ(result, c.result);
      EXPECT_EQ(output.failed(), c.result < 2600);
      EXPECT_EQ(qv::test::FileLength(name_), c.result);
    }
  }
}

TEST_F(RecordBlocks, PacketBlockPastTheLengthLimitKeepsTheRecordsThatFit) {
  FileOutput output;
  OpenWithRoom(output, 23);
  qv::capture::PacketDecoder decoder(false);
  std::vector<uint8_t> chunk = KindTwoPackets(40);
  EXPECT_EQ(decoder.Decode(chunk.data(), static_cast<int32_t>(chunk.size()), output), 23 * 13);
  EXPECT_EQ(qv::test::FileLength(name_), 23 * 13);
}

// A full disk cuts the one block where it would have cut the batches.
TEST_F(RecordBlocks, AFullDiskKeepsWhatReachedIt) {
  FileOutput output;
  output.Open(file_, 0, 0, 0);
  qv::test::fault::SetWriteBudget(1000);
  EXPECT_EQ(DecodeSerial<qv::capture::FastSerialDecoder>(SerialSteps(200), output), 1000);
  EXPECT_TRUE(output.failed());
  std::vector<uint8_t> bytes = qv::test::ReadWholeFile(name_);
  ASSERT_EQ(bytes.size(), 1000u);
  EXPECT_EQ(qv::capture::LoadLe32(&bytes[13 * 76]), 0x1000u + 4 * 76);
}

// What the host sees of a batch filled with numbered records, with another
// host call (after DeliverDue) now and then.
struct HostView {
  std::vector<int32_t> deliveries;
  std::vector<uint8_t> bytes;
  std::vector<size_t> deliveries_before_calls;
  int32_t refusal, result;
  bool operator==(const HostView&) const = default;
};

HostView FillBatch(bool gather, int32_t capacity, int refused) {
  qv::test::RecordingOutput output(capacity);
  if (refused >= 0) output.RefuseDelivery(static_cast<size_t>(refused), -3);
  std::vector<uint8_t> block(64 * 1024);  // 4992 records: the test fills it twice
  qv::capture::SerialBatch batch(output, block.data(), static_cast<int32_t>(block.size()), gather);
  HostView view;
  for (uint32_t i = 0; i < 12000; ++i) {
    qv::capture::StoreLe32(batch.slot(), i);
    batch.Add();
    if (i % 37 == 5 || i % 1000 == 999) {
      batch.DeliverDue();
      view.deliveries_before_calls.push_back(output.deliveries.size());
    }
  }
  batch.Flush();
  view.deliveries = output.deliveries;
  view.bytes = output.bytes;
  view.refusal = batch.refusal();
  view.result = batch.result();
  return view;
}

TEST(GatheringBatch, DeliversAsAPlainBatchAmongTheHostsOtherCalls) {
  for (int32_t capacity : {0, 13, 65, 832, 5000}) {
    for (int refused : {-1, 0, 7, 150}) {
      SCOPED_TRACE(capacity * 1000 + refused);
      HostView plain = FillBatch(false, capacity, refused);
      EXPECT_TRUE(FillBatch(true, capacity, refused) == plain);
      EXPECT_EQ(plain.refusal,
                refused >= 0 && refused < static_cast<int>(plain.deliveries.size()) ? -3 : 0);
    }
  }
}

}  // namespace
