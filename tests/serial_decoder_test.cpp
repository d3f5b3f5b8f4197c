// The bit-serial decoder of format 1: fields, start codes, words and calls
// that split fields, the synced and stopped conditions, the address map, and
// batches to the file or the host. Cases are written with the synth encoder;
// its words are checked against known words first.
#include "capture/decoders/serial_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "frame/frame.h"
#include "support/recording_output.h"
#include "support/seams.h"
#include "synth/serial_encoder.h"

namespace {

using qv::capture::SERIAL_ABSOLUTE;
using qv::capture::SERIAL_CODE_1;
using qv::capture::SerialDecoder;
using qv::synth::SerialEncoder;
using qv::synth::SerialPadding;
using qv::synth::WordsToBytes;
using qv::test::RecordingOutput;

int32_t Decode(SerialDecoder& decoder, const std::vector<uint64_t>& words,
               RecordingOutput& output) {
  std::vector<uint8_t> bytes = WordsToBytes(words);
  return decoder.Decode(bytes.data(), static_cast<int32_t>(words.size()), output);
}

// A fresh decoder on `words`, in file mode.
struct Decoded {
  explicit Decoded(const std::vector<uint64_t>& words, AddressMapProc map = nullptr)
      : map_call(qv::capture::ClassicMap(map)), decoder(&map_call) {
    decoder.Reset();
    result = Decode(decoder, words, output);
  }
  qv::capture::MapCall map_call;
  SerialDecoder decoder;
  RecordingOutput output;
  int32_t result;
};

std::vector<uint32_t> Steps(uint32_t from, uint32_t to, uint32_t step = 4) {
  std::vector<uint32_t> values;
  for (uint32_t v = from; v <= to; v += step) values.push_back(v);
  return values;
}

std::vector<uint32_t> Join(std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The address map callback has no context: it answers and rewrites as the
// test scripts, and logs the values it is shown.
struct MapScript {
  std::vector<uint32_t> seen;
  std::vector<int32_t> answers;  // by call; 0 beyond
  uint32_t rewrite_to = 0;       // rewrites the value on the first call when not 0
} g_map;

int32_t ScriptedMap(int32_t op, uint8_t* a, uint8_t* b) {
  EXPECT_EQ(op, TRACE_MAP_ADDRESS);
  EXPECT_EQ(a, b);
  uint32_t value;
  std::memcpy(&value, a, sizeof value);
  size_t call = g_map.seen.size();
  g_map.seen.push_back(value);
  if (call == 0 && g_map.rewrite_to != 0) std::memcpy(a, &g_map.rewrite_to, sizeof value);
  return call < g_map.answers.size() ? g_map.answers[call] : 0;
}
const qv::capture::MapCall kScriptedMap = qv::capture::ClassicMap(ScriptedMap);

class SerialMap : public ::testing::Test {
 protected:
  void SetUp() override { g_map = MapScript{}; }
};

TEST(SerialEncoder, MakesTheKnownWords) {
  struct Case {
    SerialEncoder encoder;
    SerialPadding padding;
    std::vector<uint64_t> words;
  };
  const Case cases[] = {
      {SerialEncoder().Absolute(0x1000).Step(2).Filler(5),
       SerialPadding::kOnes,
       {0xFFFFF200002001C0}},
      {SerialEncoder().Absolute(0x1000), SerialPadding::kZeros, {0x00000200002001C0}},
      {SerialEncoder().Absolute(0x1000).ForceStartCode(0, 58),
       SerialPadding::kZeros,
       {0x00000200002001FA}},
      {SerialEncoder().Absolute(0x1000).Step(11).Absolute(0x3000).Step(33),
       SerialPadding::kOnes,
       {0x00E00200002001C0, 0x0000000040000C19}},
      // 1 1 0 0, then -3 as 1 0 1 1 1 1 1 1, padded with fillers and 1 1.
      {SerialEncoder().ShortDelta(-6), SerialPadding::kOnes, {0xFFFFFFFFFFFFF4C0}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.encoder.Words(c.padding), c.words);
}

TEST(SerialDecoder, OneWordWithThreeRecords) {
  Decoded run({0xFFFFF200002001C0});
  EXPECT_EQ(run.result, 39);
  EXPECT_EQ(run.output.writes, std::vector<uint32_t>{39});
  EXPECT_EQ(run.output.Values(), (std::vector<uint32_t>{0x1000, 0x1004, 0x1008}));
  const std::vector<uint8_t> first(run.output.bytes.begin(), run.output.bytes.begin() + 13);
  EXPECT_EQ(first, (std::vector<uint8_t>{0x00, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(SerialDecoder, StartCodeLengthensOrShortensTheWord) {
  struct Case {
    uint64_t word;
    uint32_t last;  // 0: no record
    int32_t result;
  };
  const Case cases[] = {
      {0x00000200002001C0, 0x1058, 299},  // 0: matches
      {0x00000200002001F8, 0x1058, 299},  // 56 acts as 0
      {0x00000200002001D0, 0x1018, 91},   // 16: 42 bits
      {0x00000200002001F9, 0x1018, 91},   // 57 acts as 16
      {0x00000200002001FA, 0, 0},         // 58 acts as 32: 26 bits
      {0x00000200002001FB, 0, 0},         // 59: one bit
  };
  for (const Case& c : cases) {
    Decoded run({c.word});
    EXPECT_EQ(run.result, c.result) << std::hex << c.word;
    EXPECT_EQ(run.output.Values(), c.last == 0 ? std::vector<uint32_t>{} : Steps(0x1000, c.last));
  }
  EXPECT_EQ(Decoded({0x00000200002001FA}).decoder.state().decodeState, SERIAL_ABSOLUTE);
  EXPECT_EQ(Decoded({0x00000200002001FB}).decoder.state().decodeState, SERIAL_CODE_1);
}

TEST(SerialDecoder, FieldAcrossTwoWordsUnderEachStartCode) {
  struct Case {
    uint8_t second_code;
    uint32_t last;
    int32_t result;
    std::vector<uint32_t> writes;
  };
  const Case cases[] = {
      {25, 0x3084, 598, {598}},  // matches: 58 bits
      {0, 0x30E8, 923, {923}},   // 25 + 58 bits, the last 25 copies of bit 63
      {40, 0x3048, 403, {403}},  // 25 + 18 bits
  };
  for (const Case& c : cases) {
    Decoded run(SerialEncoder()
                    .Absolute(0x1000)
                    .Step(11)
                    .Absolute(0x3000)
                    .Step(33)
                    .ForceStartCode(1, c.second_code)
                    .Words());
    EXPECT_EQ(run.result, c.result) << int{c.second_code};
    EXPECT_EQ(run.output.writes, c.writes);
    EXPECT_EQ(run.output.Values(), Join(Steps(0x1000, 0x102C), Steps(0x3000, c.last)));
  }
}

TEST(SerialDecoder, FieldsCarryOverFromCallToCall) {
  std::vector<uint64_t> words =
      SerialEncoder().Absolute(0x1000).Step(11).Absolute(0x3000).Step(33).Words();
  SerialDecoder decoder(nullptr);
  decoder.Reset();
  RecordingOutput output;
  EXPECT_EQ(Decode(decoder, {words[0]}, output), 12 * 13);
  EXPECT_EQ(Decode(decoder, {words[1]}, output), 34 * 13);
  EXPECT_EQ(output.writes, (std::vector<uint32_t>{156, 442}));
  EXPECT_EQ(output.Values(), Join(Steps(0x1000, 0x102C), Steps(0x3000, 0x3084)));
}

TEST_F(SerialMap, NoRecordBeforeTheFirstAbsoluteValue) {
  Decoded run(SerialEncoder().Step(3).Mapped().ShortDelta(8).LongDelta(-2).Step().Words(),
              ScriptedMap);
  EXPECT_EQ(run.result, 0);
  EXPECT_TRUE(run.output.writes.empty());
  EXPECT_TRUE(g_map.seen.empty());
  // The same fields once synced make records from the absolute value on.
  Decoded synced(SerialEncoder().Step(3).Absolute(0x100).ShortDelta(8).LongDelta(-2).Words());
  EXPECT_EQ(synced.output.Values(), (std::vector<uint32_t>{0x100, 0x108, 0x106}));
}

TEST(SerialDecoder, DeltasAreSignedAndLeaveLastValue) {
  Decoded run(SerialEncoder()
                  .Absolute(0x1000)
                  .ShortDelta(-6)
                  .LongDelta(0x200)
                  .Absolute(0x1000)  // repeats lastValue: no record
                  .Step()
                  .Words());
  EXPECT_EQ(run.output.Values(), (std::vector<uint32_t>{0x1000, 0x0FFA, 0x11FA, 0x11FE}));

  struct Case {
    bool long_delta;
    int32_t delta;
  };
  for (const Case& c : {Case{false, -256}, Case{false, 254}, Case{true, -65536}, Case{true, 65534},
                        Case{true, -2}}) {
    SerialEncoder encoder;
    encoder.Absolute(0x40000);
    c.long_delta ? encoder.LongDelta(c.delta) : encoder.ShortDelta(c.delta);
    Decoded delta(encoder.Words());
    EXPECT_EQ(delta.output.Values(),
              (std::vector<uint32_t>{0x40000, static_cast<uint32_t>(0x40000 + c.delta)}))
        << c.delta;
  }
}

TEST(SerialDecoder, ValueWrapsModuloTwoToTheThirtyTwo) {
  Decoded run(SerialEncoder().Absolute(0xFFFFFFFC).Step(2).LongDelta(-8).Words());
  EXPECT_EQ(run.output.Values(), (std::vector<uint32_t>{0xFFFFFFFC, 0, 4, 0xFFFFFFFC}));
}

TEST(SerialDecoder, RepeatedAbsoluteValueMakesNoRecordButSetsTheStep) {
  Decoded run(SerialEncoder().Absolute(0x1000).Step().Absolute(0x1004, false).Step().Words());
  EXPECT_EQ(run.output.Values(), (std::vector<uint32_t>{0x1000, 0x1004, 0x1006}));

  Decoded after_delta(
      SerialEncoder().Absolute(0x1000).ShortDelta(4).Absolute(0x1000).Step().Words());
  EXPECT_EQ(after_delta.output.Values(), (std::vector<uint32_t>{0x1000, 0x1004, 0x1008}));
}

TEST_F(SerialMap, RewrittenValueIsTakenAndSteppedFrom) {
  g_map.rewrite_to = 0x5000;
  Decoded run(SerialEncoder().Absolute(0x1000).Mapped().Step().Words(), ScriptedMap);
  EXPECT_EQ(g_map.seen, std::vector<uint32_t>{0x1000});
  EXPECT_EQ(run.output.Values(), (std::vector<uint32_t>{0x1000, 0x5000, 0x5004}));
}

TEST_F(SerialMap, NonZeroAnswerStepsBackAndAsksOnce) {
  g_map.answers = {1, 7};
  Decoded run(SerialEncoder().Absolute(0x1000).Mapped().Words(), ScriptedMap);
  EXPECT_EQ(g_map.seen, (std::vector<uint32_t>{0x1000, 0x0FFC}));
  EXPECT_EQ(run.output.Values(), (std::vector<uint32_t>{0x1000, 0x0FFC}));
}

TEST_F(SerialMap, StepBackAppliesToTheRewrittenValue) {
  g_map.rewrite_to = 0x5000;
  g_map.answers = {1};
  Decoded run(SerialEncoder().Absolute(0x1000, false).Mapped().Words(), ScriptedMap);
  EXPECT_EQ(g_map.seen, (std::vector<uint32_t>{0x1000, 0x4FFE}));
  EXPECT_EQ(run.output.Values(), (std::vector<uint32_t>{0x1000, 0x4FFE}));
}

TEST(SerialDecoder, MappedFieldWithoutAnAddressMapKeepsTheValue) {
  // Sets lastValue too: the absolute value that repeats it makes no record.
  Decoded run(SerialEncoder().Absolute(0x1000).Step().Mapped().Absolute(0x1004).Step().Words());
  EXPECT_EQ(run.output.Values(), (std::vector<uint32_t>{0x1000, 0x1004, 0x1004, 0x1008}));
}

// The batches of 64 records of a call are gathered into blocks of 1260 batches
// (1048320 bytes).
TEST(SerialDecoder, WritesTheBatchesOfACallInBlocks) {
  Decoded run(SerialEncoder().Absolute(0x1000).Step(64).Words());
  EXPECT_EQ(run.result, 845);
  EXPECT_EQ(run.output.writes, (std::vector<uint32_t>{845}));
  EXPECT_EQ(run.output.Values(), Steps(0x1000, 0x1100));

  Decoded exact(SerialEncoder().Absolute(0x1000).Step(80639).Words());
  EXPECT_EQ(exact.output.writes, std::vector<uint32_t>{1048320});
  Decoded over(SerialEncoder().Absolute(0x1000).Step(80640).Words());
  EXPECT_EQ(over.output.writes, (std::vector<uint32_t>{1048320, 13}));
}

// Without memory for the smaller blocks either, each batch goes out alone.
TEST(SerialDecoder, WritesBatchByBatchWhenNoBlockCanBeAllocated) {
  SerialDecoder decoder(nullptr);
  decoder.Reset();
  RecordingOutput output;
  std::vector<uint64_t> words = SerialEncoder().Absolute(0x1000).Step(149).Words();
  qv::test::FailAllocations(3);  // the block is allocated at the first call
  int32_t result = Decode(decoder, words, output);
  qv::test::FailAllocations(0);
  EXPECT_EQ(result, 1950);
  EXPECT_EQ(output.writes, (std::vector<uint32_t>{832, 832, 286}));
  EXPECT_EQ(output.Values(), Steps(0x1000, 0x1000 + 4 * 149));
}

TEST(SerialDecoder, ReportsWhatReachedTheFile) {
  SerialDecoder decoder(nullptr);
  decoder.Reset();
  RecordingOutput output;
  output.LimitFile(900);
  EXPECT_EQ(Decode(decoder, SerialEncoder().Absolute(0x1000).Step(199).Words(), output), 900);
  EXPECT_EQ(output.writes, (std::vector<uint32_t>{2600}));
}

TEST_F(SerialMap, EndMarkerStopsDecodingUntilTheNextReset) {
  SerialDecoder decoder(&kScriptedMap);
  decoder.Reset();
  RecordingOutput output;
  std::vector<uint64_t> words =
      SerialEncoder().Absolute(0x1000).Step().EndMarker().Step(70).Words(SerialPadding::kZeros);
  ASSERT_GE(words.size(), 2u);
  EXPECT_EQ(Decode(decoder, words, output), 26);
  EXPECT_EQ(output.writes, std::vector<uint32_t>{26});

  std::vector<uint64_t> later = SerialEncoder().Absolute(0x2000).Mapped().Step(5).Words();
  EXPECT_EQ(Decode(decoder, later, output), 0);
  EXPECT_EQ(Decode(decoder, later, output), 0);
  EXPECT_EQ(output.writes.size(), 1u);
  EXPECT_TRUE(g_map.seen.empty());

  decoder.Reset();
  EXPECT_EQ(Decode(decoder, later, output), 7 * 13);
  EXPECT_EQ(output.Values(), Join({0x1000, 0x1004, 0x2000, 0x2000}, Steps(0x2004, 0x2014)));
}

TEST(SerialDecoder, EndMarkerBeforeSyncStopsToo) {
  Decoded run(SerialEncoder().EndMarker().Absolute(0x1000).Step().Words());
  EXPECT_EQ(run.result, 0);
  EXPECT_TRUE(run.output.writes.empty());
}

TEST(SerialDecoder, NoWordsNoOutput) {
  SerialDecoder decoder(nullptr);
  decoder.Reset();
  RecordingOutput output;
  EXPECT_EQ(decoder.Decode(nullptr, 0, output), 0);
  EXPECT_TRUE(output.writes.empty());
}

TEST(SerialDecoder, DecodersKeepTheirOwnState) {
  std::vector<uint64_t> a =
      SerialEncoder().Absolute(0x1000).Step(100).ShortDelta(-4).Step(50).Words();
  std::vector<uint64_t> b =
      SerialEncoder().Absolute(0x8000, false).Step(30).LongDelta(0x400).Words();
  Decoded alone_a(a);
  Decoded alone_b(b);

  // Word by word in turn, while a third decoder is reset over and over.
  SerialDecoder da(nullptr);
  SerialDecoder db(nullptr);
  SerialDecoder other(nullptr);
  da.Reset();
  db.Reset();
  RecordingOutput oa;
  RecordingOutput ob;
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    if (i < a.size()) Decode(da, {a[i]}, oa);
    other.Reset();
    if (i < b.size()) Decode(db, {b[i]}, ob);
  }
  EXPECT_EQ(oa.bytes, alone_a.output.bytes);
  EXPECT_EQ(ob.bytes, alone_b.output.bytes);
  EXPECT_EQ(oa.Values().size(), 152u);
}

TEST(SerialCallbackMode, DeliversWithTheDeliveryLimit) {
  struct Case {
    int32_t capacity;
    std::vector<int32_t> deliveries;
  };
  const Case cases[] = {
      {65, std::vector<int32_t>(20, 65)},  // L = 5
      {1000, {832, 468}},                  // at most 64 records
      {0, {832, 468}},
      {-13, {832, 468}},
  };
  std::vector<uint64_t> words = SerialEncoder().Absolute(0x1000).Step(99).Words();
  for (const Case& c : cases) {
    SerialDecoder decoder(nullptr);
    decoder.Reset();
    RecordingOutput output(c.capacity);
    EXPECT_EQ(Decode(decoder, words, output), 1300);
    EXPECT_EQ(output.deliveries, c.deliveries) << "capacity " << c.capacity;
    EXPECT_EQ(output.questions, 1);
    EXPECT_EQ(output.Values(), Steps(0x1000, 0x118C));
    EXPECT_TRUE(output.writes.empty());
  }
}

TEST(SerialCallbackMode, RefusalStopsDeliveryButNotDecoding) {
  std::vector<uint64_t> words = SerialEncoder().Absolute(0x1000).Step(11).Absolute(0x3000).Words();
  SerialDecoder decoder(nullptr);
  decoder.Reset();
  RecordingOutput output(65);
  output.RefuseDelivery(1, -4);
  EXPECT_EQ(Decode(decoder, {words[0]}, output), -4);
  EXPECT_EQ(output.deliveries, (std::vector<int32_t>{65, 65}));
  // The absolute field begun in the refused call finishes in the next one.
  EXPECT_EQ(Decode(decoder, {words[1]}, output), 13);
  EXPECT_EQ(output.Values(), Join(Steps(0x1000, 0x1010), {0x3000}));
}

TEST(SerialCallbackMode, ARefusedLastDeliveryIsReported) {
  RecordingOutput output(1000);
  output.RefuseDelivery(0, -3);
  SerialDecoder decoder(nullptr);
  decoder.Reset();
  EXPECT_EQ(Decode(decoder, SerialEncoder().Absolute(0x1000).Step(2).Words(), output), -3);
  EXPECT_EQ(output.deliveries, std::vector<int32_t>{39});
}

}  // namespace
