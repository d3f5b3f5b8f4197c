// The TPIU deformatter and the ITM/DWT decoder on streams from the tests'
// encoder: every packet kind, pieces of any size, errors and the resumption
// at the next synchronisation, several TPIU sources.
#include <gtest/gtest.h>

#include "itm/exception_stats.h"
#include "itm/itm_clock.h"
#include "itm/itm_input.h"
#include "itm/itm_packets.h"
#include "itm/itm_text.h"
#include "itm/tpiu_deformatter.h"
#include "tests/itm_encoder.h"

namespace qv::cli {
namespace {

using test::ItmEncoder;
using test::TpiuFormatter;

std::vector<ItmPacket> Decode(std::span<const uint8_t> bytes, size_t piece,
                              ItmErrors* errors = nullptr) {
  ItmDecoder decoder;
  std::vector<ItmPacket> out;
  for (size_t i = 0; i < bytes.size(); i += piece) {
    decoder.Feed(bytes.subspan(i, std::min(piece, bytes.size() - i)), &out);
  }
  if (errors) *errors = decoder.errors();
  return out;
}

std::string Json(const std::vector<ItmPacket>& packets) {
  std::string text;
  for (const ItmPacket& p : packets) AppendPacketJson(p, &text);
  return text;
}

TEST(ItmDecoderTest, EveryKindInPiecesOfAnySize) {
  ItmEncoder e;
  e.Sync()
      .Software(0, 1, 'O')
      .Software(31, 2, 0xBEEF)
      .Software(1, 4, 0x12345678)
      .Page(2)
      .Overflow()
      .Timestamp(3)
      .Timestamp(300, 2)
      .Timestamp(0x0FFFFFFF, 3)
      .Gts1(0x3FFFFFF)
      .Gts2(0x123456789AULL)
      .Hardware(0, 1, kCounterCyc | kCounterCpi)
      .Exception(44, 1)
      .Exception(44, 2)
      .Exception(0, 3)
      .PcSample(0x08000218)
      .Sleep()
      .Hardware(8, 4, 0x080002F6)     // comparator 0's PC
      .Hardware(11, 2, 0x1010)        // comparator 1's address
      .Hardware(16 + 2 * 2, 1, 0x7F)  // comparator 2 read
      .Hardware(17, 4, 0x1ABDE);      // comparator 0 write
  const char* want =
      R"({"kind":"sync","position":0}
{"kind":"software","port":0,"value":79,"size":1,"position":6}
{"kind":"software","port":31,"value":48879,"size":2,"position":8}
{"kind":"software","port":1,"value":305419896,"size":4,"position":11}
{"kind":"extension","page":2,"position":16}
{"kind":"overflow","position":17}
{"kind":"timestamp","delta":3,"tc":0,"position":18}
{"kind":"timestamp","delta":300,"tc":2,"position":19}
{"kind":"timestamp","delta":268435455,"tc":3,"position":22}
{"kind":"global-timestamp","form":1,"value":67108863,"wrap":false,"clock_change":false,"position":27}
{"kind":"global-timestamp","form":2,"value":78187493530,"wrap":false,"clock_change":false,"position":32}
{"kind":"event-counter","wrapped":["cpi","cyc"],"position":39}
{"kind":"exception","number":44,"event":"enter","position":41}
{"kind":"exception","number":44,"event":"exit","position":44}
{"kind":"exception","number":0,"event":"return","position":47}
{"kind":"pc-sample","pc":134218264,"position":50}
{"kind":"pc-sample","sleep":true,"position":55}
{"kind":"data","comparator":0,"what":"pc","value":134218486,"position":57}
{"kind":"data","comparator":1,"what":"address","value":4112,"position":62}
{"kind":"data","comparator":2,"what":"read","value":127,"position":65}
{"kind":"data","comparator":0,"what":"write","value":109534,"position":67}
)";
  for (size_t piece : {size_t{1}, size_t{3}, size_t{7}, e.bytes().size()}) {
    ItmErrors errors;
    EXPECT_EQ(Json(Decode(e.bytes(), piece, &errors)), want) << "pieces of " << piece;
    EXPECT_EQ(errors.count, 0u);
  }
}

TEST(ItmDecoderTest, GlobalTimestampFlagsAndTheStimulusPage) {
  ItmEncoder e;
  e.Raw({0x94, 0x81, 0x80, 0x80, 0x60});  // GTS1: 1, wrap and clock change
  e.Raw({0x88, 0x05});                    // page 0 with EX[9:3] = 5: page 40
  std::vector<ItmPacket> p = Decode(e.bytes(), 1);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_TRUE(p[0].wrap && p[0].clock_changed);
  EXPECT_EQ(p[0].value, 1u);
  EXPECT_EQ(p[1].id, 40u);
}

// After an error nothing is read up to the next synchronisation; then
// decoding goes on.
TEST(ItmDecoderTest, ErrorsAreCountedWithPositionsAndResumeAtSync) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bad;
  } cases[] = {
      {"reserved header", {0x04}},
      {"reserved timestamp header", {0x80}},
      {"hardware discriminator 3", {0x1D, 0}},
      {"exception trace of 4 bytes", {0x0F, 1, 2, 3, 4}},
      {"exception with no event", {0x0E, 44, 0x00}},
      {"timestamp of five bytes", {0xC0, 0x80, 0x80, 0x80, 0x80, 0x01}},
      {"lost synchronisation (four zeros)", {0, 0, 0, 0, 0x80}},
  };
  for (const Case& c : cases) {
    ItmEncoder e;
    e.PcSample(1);
    size_t at = e.bytes().size();
    for (uint8_t b : c.bad) e.Raw({b});
    e.PcSample(2).Software(0, 1, 'x').Sync().PcSample(3);
    ItmErrors errors;
    std::vector<ItmPacket> p = Decode(e.bytes(), 2, &errors);
    EXPECT_EQ(errors.count, 1u) << c.what;
    ASSERT_EQ(errors.positions.size(), 1u) << c.what;
    EXPECT_EQ(errors.positions[0], at) << c.what;
    ASSERT_EQ(p.size(), 3u) << c.what;
    EXPECT_EQ(p[0].value, 1u);
    EXPECT_EQ(p[1].kind, ItmKind::kSync) << c.what;
    EXPECT_EQ(p[2].value, 3u);
  }
}

TEST(ItmDecoderTest, KeepsTheFirstErrorPositionsAndCountsAll) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 100; ++i) {
    ItmEncoder e;
    e.Raw({0x04}).Sync();
    bytes.insert(bytes.end(), e.bytes().begin(), e.bytes().end());
  }
  ItmErrors errors;
  EXPECT_EQ(Decode(bytes, 5, &errors).size(), 100u);
  EXPECT_EQ(errors.count, 100u);
  EXPECT_EQ(errors.positions.size(), kKeptErrors);
  EXPECT_EQ(errors.positions[1], 7u);
}

// A packet is timed by the local timestamp that follows it.
TEST(ItmClockTest, PacketsTakeTheTimeOfTheNextTimestamp) {
  ItmEncoder e;
  e.PcSample(1).Timestamp(5).Exception(16, 1).Software(0, 1, 'a').Timestamp(1000).PcSample(9);
  ItmClock clock;
  std::vector<ItmPacket> out;
  clock.Add(Decode(e.bytes(), 64), &out);
  ASSERT_EQ(out.size(), 5u);  // the last sample waits for its timestamp
  EXPECT_EQ(out[0].time, 5);
  EXPECT_EQ(out[2].time, 1005);
  EXPECT_EQ(out[3].time, 1005);
  clock.Flush(&out);
  EXPECT_EQ(out.back().time, kUntimed);
  EXPECT_TRUE(clock.timed());
}

TEST(ItmClockTest, HoldsBackBoundedly) {
  ItmEncoder e;
  for (size_t i = 0; i < kMostHeldPackets + 10; ++i) e.PcSample(static_cast<uint32_t>(i));
  ItmClock clock;
  std::vector<ItmPacket> out;
  clock.Add(Decode(e.bytes(), 4096), &out);
  EXPECT_EQ(out.size(), kMostHeldPackets);
  EXPECT_EQ(out[0].time, kUntimed);
}

// Three sources through the formatter: each comes back whole, whatever the
// pieces the deformatter is fed, past full and half synchronisations.
TEST(TpiuDeformatterTest, ThreeSourcesComeBackWhole) {
  std::vector<uint8_t> streams[3];
  const uint8_t ids[3] = {1, 2, 0x7C};
  for (int i = 0; i < 200; ++i) {
    for (int s = 0; s < 3; ++s) streams[s].push_back(static_cast<uint8_t>(i * (s + 3) + s));
  }
  TpiuFormatter formatter;
  size_t at[3] = {0, 0, 0};
  for (int round = 0; at[0] < 200 || at[1] < 200 || at[2] < 200; ++round) {
    for (int s = 0; s < 3; ++s) {
      size_t n = std::min<size_t>(200 - at[s], static_cast<size_t>(1 + (round * 7 + s * 3) % 5));
      formatter.Add(ids[s], std::span(streams[s]).subspan(at[s], n));
      at[s] += n;
    }
    if (round % 9 == 4) formatter.FullSync();
    if (round % 11 == 6) formatter.HalfSync();
  }
  std::vector<uint8_t> wire = formatter.Finish();
  for (size_t piece : {size_t{1}, size_t{5}, size_t{16}, size_t{17}, wire.size()}) {
    for (int s = 0; s < 3; ++s) {
      TpiuDeformatter deformatter(ids[s]);
      std::vector<uint8_t> out;
      for (size_t i = 0; i < wire.size(); i += piece) {
        deformatter.Feed(std::span(wire).subspan(i, std::min(piece, wire.size() - i)), &out);
      }
      EXPECT_EQ(out, streams[s]) << "source " << int{ids[s]} << ", pieces of " << piece;
      EXPECT_EQ(deformatter.counts().bytes_by_id[ids[(s + 1) % 3]], 200u);
      EXPECT_GT(deformatter.counts().full_syncs, 0u);
      EXPECT_GT(deformatter.counts().half_syncs, 0u);
    }
  }
}

// A full synchronisation sets where frames start: the bytes before it that
// make no whole frame are dropped, and the frames after it read right.
TEST(TpiuDeformatterTest, FullSyncRealignsFrames) {
  TpiuFormatter formatter;
  uint8_t data[] = {1, 2, 3, 4, 5};
  formatter.Add(1, data);
  std::vector<uint8_t> wire = formatter.Finish();
  std::vector<uint8_t> stream = {0x03, 0xAA, 0x55};  // a cut frame
  stream.insert(stream.end(), {0xFF, 0xFF, 0xFF, 0x7F});
  stream.insert(stream.end(), wire.begin(), wire.end());
  TpiuDeformatter deformatter(1);
  std::vector<uint8_t> out;
  deformatter.Feed(stream, &out);
  EXPECT_EQ(out, std::vector<uint8_t>(std::begin(data), std::end(data)));
}

// A synchronisation whose FF FF FF end a frame and whose 7F starts the next
// is found however the stream is fed.
TEST(TpiuDeformatterTest, SyncAcrossAFrameBoundaryInAnyPieces) {
  std::vector<uint8_t> stream = {0x03, 2,  4,  6,  8,    10,   12,   14,  16,
                                 18,   20, 22, 24, 0xFF, 0xFF, 0xFF, 0x7F};
  TpiuFormatter formatter;
  uint8_t data[] = {0x70, 0x71, 0x72};
  formatter.Add(1, data);
  std::vector<uint8_t> frame = formatter.Finish();
  stream.insert(stream.end(), frame.begin(), frame.end());
  stream.insert(stream.end(), frame.begin(), frame.end());  // the fast path's length
  std::vector<uint8_t> outs[2];
  uint64_t syncs[2];
  for (int by_byte = 0; by_byte < 2; ++by_byte) {
    TpiuDeformatter deformatter(1);
    for (size_t i = 0; i < stream.size(); i += by_byte ? 1 : stream.size()) {
      deformatter.Feed(std::span(stream).subspan(i, by_byte ? 1 : stream.size()), &outs[by_byte]);
    }
    syncs[by_byte] = deformatter.counts().full_syncs;
  }
  EXPECT_EQ(outs[0], outs[1]);
  EXPECT_EQ(syncs[0], 1u);
  EXPECT_EQ(syncs[1], 1u);
}

// Through the pipeline: the TPIU source's ITM packets, a source that is not
// there sends nothing.
TEST(ItmPipelineTest, DeframesThenDecodes) {
  ItmEncoder itm;
  itm.Exception(16, 1).Timestamp(4).Exception(16, 2).Timestamp(6);
  TpiuFormatter formatter;
  uint8_t other[] = {0x04, 0x04, 0x04};  // errors, were they ITM
  formatter.Add(2, other);
  formatter.Add(1, itm.bytes());
  std::vector<uint8_t> wire = formatter.Finish();
  ItmPipeline pipeline(uint8_t{1});
  std::vector<ItmPacket> out;
  pipeline.Feed(wire, &out);
  pipeline.Finish(&out);
  ItmSummary summary;
  pipeline.Summarise(&summary);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[2].time, 10);
  EXPECT_EQ(summary.errors.count, 0u);
  EXPECT_EQ(summary.tpiu.bytes_by_id[2], 3u);
  EXPECT_EQ(summary.itm_bytes, itm.bytes().size());
}

// Exception events, each followed by the timestamp that says when it was:
// (number, event, time).
struct Step {
  uint32_t number, event;
  uint32_t time;
};

ExceptionStats RunSteps(std::initializer_list<Step> steps, bool overflow_after_second = false) {
  ItmEncoder e;
  uint32_t last = 0, n = 0;
  for (const Step& s : steps) {
    e.Exception(s.number, s.event).Timestamp(s.time - last);
    last = s.time;
    if (++n == 2 && overflow_after_second) e.Overflow();
  }
  ItmClock clock;
  std::vector<ItmPacket> timed;
  clock.Add(Decode(e.bytes(), 64), &timed);
  clock.Flush(&timed);
  ExceptionStats stats;
  stats.Add(timed);
  return stats;
}

constexpr uint32_t kA = 16 + 3, kB = 16 + 7;
constexpr uint32_t kEnter = 1, kExit = 2, kReturn = 3;

// enter A; enter B; exit B; return to A; exit A; return to the thread.
TEST(ExceptionStatsTest, OwnTimeLeavesOutPreemptingHandlers) {
  ExceptionStats stats = RunSteps({{kA, kEnter, 10},
                                   {kB, kEnter, 30},
                                   {kB, kExit, 50},
                                   {kA, kReturn, 52},
                                   {kA, kExit, 60},
                                   {0, kReturn, 61}});
  std::vector<ExceptionRow> rows = stats.Rows();
  ASSERT_EQ(rows.size(), 2u);
  const ExceptionRow &a = rows[0], &b = rows[1];
  EXPECT_EQ(a.number, kA);
  EXPECT_EQ(a.entries, 1u);
  EXPECT_EQ(a.total, 20u + 2u + 8u);  // before B, from B's exit, after the return
  EXPECT_EQ(a.max, 30u);
  EXPECT_EQ(a.inclusive, 50u);
  EXPECT_EQ(b.total, 20u);
  EXPECT_EQ(b.inclusive, 20u);
  EXPECT_EQ(a.ended_unseen + b.ended_unseen, 0u);
  EXPECT_TRUE(stats.timed());
}

// B's exit is lost in an overflow: the return that names A ends B there and
// resumes A, not the thread.
TEST(ExceptionStatsTest, AReturnResumesTheHandlerItNamesAfterAnOverflow) {
  ExceptionStats stats = RunSteps(
      {{kA, kEnter, 10}, {kB, kEnter, 30}, {kA, kReturn, 70}, {kA, kExit, 80}, {0, kReturn, 81}},
      true);
  std::vector<ExceptionRow> rows = stats.Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].total, 20u + 10u);
  EXPECT_EQ(rows[0].inclusive, 70u);
  EXPECT_EQ(rows[1].total, 40u);
  EXPECT_EQ(rows[1].ended_unseen, 1u);
  EXPECT_EQ(stats.overflows_in_handlers(), 1u);
}

// A handler that ran before the trace began: a return to it puts it on the
// stack, with no entry counted; a second entry of one on the stack ends the first.
TEST(ExceptionStatsTest, HandlersSeenHalfway) {
  ExceptionStats stats = RunSteps({{kA, kReturn, 5},
                                   {kA, kExit, 15},
                                   {kB, kEnter, 20},
                                   {kB, kEnter, 26},
                                   {kB, kExit, 30},
                                   {0, kReturn, 31}});
  std::vector<ExceptionRow> rows = stats.Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].entries, 0u);
  EXPECT_EQ(rows[0].total, 10u);
  EXPECT_EQ(rows[1].entries, 2u);
  EXPECT_EQ(rows[1].total, 10u);
  EXPECT_EQ(rows[1].max, 6u);
  EXPECT_EQ(rows[1].ended_unseen, 1u);
}

}  // namespace
}  // namespace qv::cli
