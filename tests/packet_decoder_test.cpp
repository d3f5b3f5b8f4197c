// The packet decoders of formats 2 and 3: which packets make records, the
// record bytes, and how records leave in batches to the file or the host.
#include "capture/decoders/packet_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "capture/decoders/trace_record.h"
#include "support/recording_output.h"

namespace {

using qv::capture::kPacketBytes;
using qv::capture::PacketDecoder;
using qv::capture::StoreLe32;
using qv::test::RecordingOutput;

constexpr uint32_t kRecordKind = 2;

// Appends one packet; every byte that is not read holds noise.
void AddPacket(std::vector<uint8_t>& chunk, uint32_t kind, uint32_t value, uint32_t extra = 0) {
  size_t at = chunk.size();
  chunk.resize(at + kPacketBytes, 0xA5);
  StoreLe32(&chunk[at + 8], kind);
  StoreLe32(&chunk[at + 16], value);
  StoreLe32(&chunk[at + 24], extra);
}

// `count` packets of kind 2 with values 1, 2, 3 ...
std::vector<uint8_t> RecordPackets(int count) {
  std::vector<uint8_t> chunk;
  for (int i = 1; i <= count; ++i) AddPacket(chunk, kRecordKind, static_cast<uint32_t>(i));
  return chunk;
}

std::vector<uint32_t> Count(uint32_t from, uint32_t to) {
  std::vector<uint32_t> values;
  for (uint32_t v = from; v <= to; ++v) values.push_back(v);
  return values;
}

int32_t Decode(bool extended, const std::vector<uint8_t>& chunk, RecordingOutput& output) {
  PacketDecoder decoder(extended);
  decoder.Reset();
  return decoder.Decode(chunk.data(), static_cast<int32_t>(chunk.size()), output);
}

TEST(PacketRecord, BytesOfPlainAndExtendedRecords) {
  struct Case {
    bool extended;
    std::vector<uint8_t> bytes;
  };
  for (const Case& c : {Case{true, {0x02, 0x01, 0, 0, 0x0F, 0x03, 0, 0, 0, 0, 0, 0, 0}},
                        Case{false, {0x02, 0x01, 0, 0, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}}}) {
    std::vector<uint8_t> chunk;
    AddPacket(chunk, kRecordKind, 258, 3);
    RecordingOutput output;
    EXPECT_EQ(Decode(c.extended, chunk, output), 13);
    EXPECT_EQ(output.bytes, c.bytes) << "extended " << c.extended;
  }
}

TEST(PacketRecord, OnlyAWholeKindWordOfTwoMakesARecord) {
  std::vector<uint8_t> chunk;
  AddPacket(chunk, 258, 10);  // bytes 02 01 00 00
  AddPacket(chunk, kRecordKind, 20);
  AddPacket(chunk, 1, 30);
  AddPacket(chunk, 0x02000000, 40);
  RecordingOutput output;
  EXPECT_EQ(Decode(false, chunk, output), 13);
  EXPECT_EQ(output.Values(), std::vector<uint32_t>{20});
}

TEST(PacketRecord, ACutShortLastPacketIsSkipped) {
  // 40 and 48 bytes: one whole packet, then a piece whose kind word (at 40)
  // says 2 in the second case; nothing beyond the chunk may be read, which
  // the sanitizer builds check, since the chunk is exactly this long.
  for (size_t length : {40u, 48u}) {
    std::vector<uint8_t> chunk = RecordPackets(2);
    chunk.resize(length);
    RecordingOutput output;
    EXPECT_EQ(Decode(true, chunk, output), 13) << length;
    EXPECT_EQ(output.Values(), std::vector<uint32_t>{1});
  }
}

// The batches of a call are gathered into blocks of 315 batches (65520 bytes).
TEST(PacketFileMode, WritesTheBatchesOfACallInBlocks) {
  struct Case {
    int packets;
    std::vector<uint32_t> writes;
  };
  for (const Case& c : {Case{20, {260}}, Case{16, {208}}, Case{1, {13}}, Case{0, {}},
                        Case{5040, {65520}}, Case{5041, {65520, 13}}}) {
    RecordingOutput output;
    EXPECT_EQ(Decode(false, RecordPackets(c.packets), output), c.packets * 13);
    EXPECT_EQ(output.writes, c.writes) << c.packets << " packets";
    EXPECT_EQ(output.Values(), Count(1, static_cast<uint32_t>(c.packets)));
    EXPECT_EQ(output.questions, 0);
  }
}

TEST(PacketFileMode, ReportsWhatReachedTheFileAndStopsAfterAShortWrite) {
  RecordingOutput output;
  output.LimitFile(300);
  EXPECT_EQ(Decode(false, RecordPackets(40), output), 300);
  EXPECT_EQ(output.writes, (std::vector<uint32_t>{520}));
}

TEST(PacketCallbackMode, DeliveryLimitFollowsTheCapacityAnswer) {
  struct Case {
    int32_t capacity;
    int packets;
    std::vector<int32_t> deliveries;
  };
  const Case cases[] = {
      {65, 12, {65, 65, 26}},  // L = 5
      {13, 3, {13, 13, 13}},   // L = 1
      {25, 3, {13, 13, 13}},   // L = 1, rounded down
      {0, 20, {208, 52}},      // L = 0: batches of 16
      {12, 20, {208, 52}},     // below one record
      {-1, 20, {208, 52}},     // negative
      {-26, 20, {208, 52}},    // L = -2
      {1000, 20, {208, 52}},   // L = 76: never above 16
      {208, 17, {208, 13}},    // L = 16 exactly
      {221, 17, {208, 13}},    // L = 17
      {0, 0, {}},              // no record: still one question
  };
  for (const Case& c : cases) {
    RecordingOutput output(c.capacity);
    EXPECT_EQ(Decode(true, RecordPackets(c.packets), output), c.packets * 13);
    EXPECT_EQ(output.deliveries, c.deliveries) << "capacity " << c.capacity;
    EXPECT_EQ(output.questions, 1);
    EXPECT_EQ(output.Values(), Count(1, static_cast<uint32_t>(c.packets)));
    EXPECT_TRUE(output.writes.empty());
  }
}

TEST(PacketCallbackMode, ARefusalInsideTheWalkDropsTheRestOfTheChunk) {
  RecordingOutput output(65);
  output.RefuseDelivery(1, -2);
  EXPECT_EQ(Decode(false, RecordPackets(12), output), -2);
  EXPECT_EQ(output.deliveries, (std::vector<int32_t>{65, 65}));
  EXPECT_EQ(output.Values(), Count(1, 5));
}

TEST(PacketCallbackMode, ARefusedDeliveryOfTheLastFullBatchIsReported) {
  // 10 records at L = 5: the second delivery carries the chunk's last records
  // but is made inside the walk.
  RecordingOutput output(65);
  output.RefuseDelivery(1, -9);
  EXPECT_EQ(Decode(false, RecordPackets(10), output), -9);
  EXPECT_EQ(output.deliveries, (std::vector<int32_t>{65, 65}));
}

TEST(PacketCallbackMode, ARefusedDeliveryAfterTheWalkGoesUnnoticed) {
  RecordingOutput output(65);
  output.RefuseDelivery(2, -2);
  EXPECT_EQ(Decode(false, RecordPackets(12), output), 156);
  EXPECT_EQ(output.deliveries, (std::vector<int32_t>{65, 65, 26}));
}

TEST(PacketCallbackMode, EachChunkStartsAFreshBatch) {
  // A refusal in one call leaves the next call of the same decoder untouched.
  PacketDecoder decoder(false);
  RecordingOutput output(65);
  output.RefuseDelivery(0, -1);
  std::vector<uint8_t> chunk = RecordPackets(7);
  EXPECT_EQ(decoder.Decode(chunk.data(), static_cast<int32_t>(chunk.size()), output), -1);
  EXPECT_EQ(decoder.Decode(chunk.data(), static_cast<int32_t>(chunk.size()), output), 91);
  EXPECT_EQ(output.deliveries, (std::vector<int32_t>{65, 65, 26}));
  EXPECT_EQ(output.questions, 2);
  EXPECT_EQ(output.Values(), Count(1, 7));
}

}  // namespace
