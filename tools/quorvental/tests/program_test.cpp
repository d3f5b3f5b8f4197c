// The synthetic program traces against the library's decoders: what a capture
// makes of a generated trace must be exactly the records the generator lists.
#include <gtest/gtest.h>
#include <quorvental/quorvental.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "support/test_support.h"
#include "synth/program.h"

namespace {

using qv::synth::GenerateProgram;
using qv::synth::ProgramTrace;
using qv::synth::TraceFormat;

// Plays generated traces through a real capture and compares the 13-byte records it stores with
// the generator's own list. CaptureRecords points the shared feed at a trace and starts the
// stream, whose worker then pulls chunks through FeedInput until the bytes run out. The feed only
// borrows the trace's bytes, so both must stay untouched until the stream is idle. The remaining
// tests look at the generator alone: its mix of events, its bit offsets and its seed.
struct Feed {
  const std::vector<uint8_t>* bytes = nullptr;
  size_t offset = 0;
  size_t chunk = 0;  // bytes per read: whole words or packets
  int32_t format = 0;
};
Feed feed;  // read by the capture worker only while the capture runs

int32_t FeedInput(int32_t op, int32_t count, uint8_t* data, int32_t* out) {
  if (op == TRACE_IN_FORMAT) {
    *out = feed.format;
    return 0;
  }
  size_t left = feed.bytes->size() - feed.offset;
  // The end is reported on the call after the last bytes went out, so a short final chunk still
  // counts.
  if (left == 0) return TRACE_INPUT_END;
  size_t n = std::min({left, feed.chunk, static_cast<size_t>(count)});
  std::memcpy(data, feed.bytes->data() + feed.offset, n);
  feed.offset += n;
  // Serial input is counted in 8-byte words: a 40-byte chunk answers 5. A chunk that is no
  // multiple of 8 would advance offset past bytes the answer leaves out.
  return static_cast<int32_t>(feed.format == TRACE_FORMAT_SERIAL ? n / 8 : n);
}

int32_t AcceptAddress(int32_t, uint8_t*, uint8_t*) {
  return 0;
}

// Captures `trace` into a new file and gives the file's records.
std::vector<uint8_t> CaptureRecords(const ProgramTrace& trace, TraceFormat format, size_t chunk) {
  std::string name = qv::test::UniqueName("program");
  feed = {&trace.input, 0, chunk, static_cast<int32_t>(format)};
  ClassQuorvental stream(0, name.c_str(), 13, AcceptAddress);
  EXPECT_EQ(stream.StartInputStream(TRACE_START_NEW_FILE, FeedInput), 0);
  while (stream.StatusInputStream(TRACE_STATUS_STATE, nullptr) != STREAM_IDLE) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // last is inclusive, so 2999 means 3000 records and 39000 bytes. The initial -1 stands for an
  // empty range, which skips GetRecords.
  int32_t first = 0, last = -1;
  stream.GetCurrentRange(&first, &last);
  std::vector<uint8_t> records(static_cast<size_t>(last + 1) * 13);
  if (!records.empty()) {
    EXPECT_EQ(stream.GetRecords(0, last + 1, records.data()), 0);
  }
  return records;
}

uint32_t Le32(const uint8_t* p) {
  // The top byte is widened before its shift because 0x80 or more would not fit a signed int; 78
  // 56 34 12 gives 0x12345678.
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

struct FormatCase {
  TraceFormat format;
  size_t chunk;  // small and odd-sized, so fields and batches cross reads
  uint8_t kind;
};

class ProgramTraceTest : public testing::TestWithParam<FormatCase> {};

TEST_P(ProgramTraceTest, CaptureDecodesExactlyTheListedRecords) {
  const FormatCase& c = GetParam();
  ProgramTrace trace = GenerateProgram(c.format, 3000, 7);
  ASSERT_EQ(trace.values.size(), 3000u);
  std::vector<uint8_t> records = CaptureRecords(trace, c.format, c.chunk);
  ASSERT_EQ(records.size(), 3000u * 13);
  for (size_t i = 0; i < trace.values.size(); ++i) {
    // Bytes 0 to 3 hold the value, byte 4 the kind and bytes 5 to 8 the extra; the last four are
    // not compared.
    const uint8_t* r = &records[i * 13];
    ASSERT_EQ(Le32(r), trace.values[i]) << "record " << i;
    ASSERT_EQ(r[4], c.kind) << "record " << i;
    ASSERT_EQ(Le32(r + 5), trace.extras[i]) << "record " << i;
  }
}

TEST_P(ProgramTraceTest, HoldsEveryKindOfEvent) {
  // Same length and seed as in the decoding test, so these counts describe the very trace compared
  // there.
  const qv::synth::ProgramStats s = GenerateProgram(GetParam().format, 3000, 7).stats;
  EXPECT_GT(s.steps, 1500u);
  EXPECT_GT(s.short_branches, 0u);
  EXPECT_GT(s.long_branches, 0u);
  EXPECT_GT(s.absolute_jumps, 0u);
  EXPECT_GT(s.mapped, 0u);
  EXPECT_GT(s.fillers, 0u);
}

INSTANTIATE_TEST_SUITE_P(Formats, ProgramTraceTest,
                         testing::Values(FormatCase{TraceFormat::kSerial, 5 * 8, 0},
                                         FormatCase{TraceFormat::kPacket, 37 * 32, 0},
                                         FormatCase{TraceFormat::kPacketExt, 37 * 32, 15}));

TEST(ProgramTrace, SerialFieldsCrossWordsWithTheirStartCodes) {
  ProgramTrace trace = GenerateProgram(TraceFormat::kSerial, 3000, 7);
  size_t words = trace.input.size() / 8;
  size_t offset_starts = 0;
  // Counts the words whose first byte has any of its low six bits set: 0x41 counts, 0x40 does not.
  for (size_t w = 0; w < words; ++w) offset_starts += (trace.input[w * 8] & 0x3F) != 0;
  EXPECT_GT(offset_starts, words / 4);
}

TEST(ProgramTrace, SeedDecidesTheTrace) {
  for (TraceFormat format : {TraceFormat::kSerial, TraceFormat::kPacketExt}) {
    EXPECT_EQ(GenerateProgram(format, 500, 3).input, GenerateProgram(format, 500, 3).input);
    EXPECT_NE(GenerateProgram(format, 500, 3).input, GenerateProgram(format, 500, 4).input);
  }
}

}  // namespace
