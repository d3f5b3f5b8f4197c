// The guess of a trace's format from its first bytes: each format's traces are
// recognised from a few kilobytes, and bytes of other kinds fit none.
#include <gtest/gtest.h>
#include <quorvental/quorvental_c.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "capture/decoders/format_guess.h"
#include "capture/decoders/formats.h"
#include "support/recording_output.h"
#include "synth/program.h"

namespace {

using qv::synth::GenerateProgram;
using qv::synth::TraceFormat;
using Bytes = std::vector<uint8_t>;

Bytes Head(Bytes bytes, size_t count) {
  bytes.resize(std::min(bytes.size(), count));
  return bytes;
}

int Guess(const Bytes& bytes) {
  return qv_format_guess(bytes.data(), static_cast<int32_t>(bytes.size()));
}

TEST(FormatGuess, EachFormatsTracesFromTheirFirstKilobytes) {
  const struct {
    TraceFormat format;
    int expected;
  } cases[] = {{TraceFormat::kSerial, TRACE_FORMAT_SERIAL},
               {TraceFormat::kPacket, TRACE_FORMAT_PACKET},
               {TraceFormat::kPacketExt, TRACE_FORMAT_PACKET}};  // the same packets
  for (const auto& c : cases) {
    for (uint64_t seed = 1; seed <= 20; ++seed) {
      Bytes trace = GenerateProgram(c.format, 3000, seed).input;
      EXPECT_EQ(Guess(Head(trace, 4096)), c.expected) << int(c.format) << " seed " << seed;
      EXPECT_EQ(Guess(trace), c.expected) << int(c.format) << " seed " << seed;
    }
  }
}

TEST(FormatGuess, BytesOfOtherKindsFitNone) {
  std::mt19937 random(7);
  Bytes noise(8192);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
  std::string text(4096, ' ');
  for (size_t i = 0; i < text.size(); ++i) text[i] = "int main(void) { return 0; }\n"[i % 29];
  Bytes serial = GenerateProgram(TraceFormat::kSerial, 30000, 3).input;
  Bytes packets = GenerateProgram(TraceFormat::kPacket, 3000, 3).input;
  ASSERT_GE(serial.size(), 4099u);
  ASSERT_GE(packets.size(), 4096u);
  const struct {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"noise", noise},
      {"text", Bytes(text.begin(), text.end())},
      {"zeros", Bytes(4096, 0)},
      {"ones", Bytes(4096, 0xFF)},
      {"nothing", Bytes()},
      {"three packets", Head(packets, 3 * 32)},
      {"trace words out of step", Bytes(serial.begin() + 3, serial.begin() + 4099)},
  };
  for (const auto& c : cases) EXPECT_EQ(Guess(c.bytes), TRACE_FORMAT_RAW) << c.what;
  // Packets are not read as trace words. (Trace words of steps alone can
  // look like packets of kind 2, which is why trace words are asked first.)
  qv::capture::FormatFit packets_as_serial = qv::capture::SerialFit(packets.data(), 4096);
  EXPECT_LT(packets_as_serial.fitting * 2, packets_as_serial.units);
}

// Each decoded row's guess holds for the traces its own decoder reads: the
// row's share of units fits, a format whose fitting units make its records
// fits once per record, and the guess names the row's family.
TEST(FormatGuess, EachRowsGuessHoldsForTracesOfItsDecoder) {
  constexpr size_t kRecords = 2000;
  constexpr size_t kChunk = 4096;  // a whole number of every unit
  size_t count = 0;
  const qv::capture::Format* formats = qv::capture::Formats(&count);
  for (size_t i = 0; i < count; ++i) {
    const qv::capture::Format& format = formats[i];
    SCOPED_TRACE(format.name);
    if (format.recordBytes == 0) {
      EXPECT_EQ(format.guess.fit, nullptr);  // bytes cannot bear out a copy
      continue;
    }
    ASSERT_NE(format.guess.fit, nullptr);
    for (uint64_t seed = 1; seed <= 5; ++seed) {
      Bytes trace = GenerateProgram(static_cast<TraceFormat>(format.code), kRecords, seed).input;
      qv::test::RecordingOutput output;
      qv::capture::CaptureDecoder made(format, qv::capture::DecoderContext{});
      for (size_t at = 0; at < trace.size(); at += kChunk) {
        size_t bytes = std::min(kChunk, trace.size() - at);
        auto units = static_cast<int32_t>(format.countsUnits ? bytes / format.inputUnit : bytes);
        ASSERT_GE(made.get().Decode(trace.data() + at, units, output), 0);
      }
      ASSERT_EQ(output.bytes.size(), kRecords * format.recordBytes) << "seed " << seed;
      qv::capture::FormatFit fit = format.guess.fit(trace.data(), trace.size());
      EXPECT_GE(uint64_t{fit.fitting} * 100, uint64_t{fit.units} * format.guess.share);
      if (format.guess.oneRecordPerFit) {
        EXPECT_EQ(fit.fitting, kRecords);
      }
      EXPECT_EQ(Guess(trace), format.family) << "seed " << seed;
    }
  }
}

TEST(FormatGuess, RefusesWhatItCannotRead) {
  uint8_t byte = 0;
  EXPECT_EQ(qv_format_guess(nullptr, 4), TRACE_E_PARAM);
  EXPECT_EQ(qv_format_guess(&byte, -1), TRACE_E_PARAM);
  EXPECT_EQ(qv_format_guess(nullptr, 0), TRACE_FORMAT_RAW);
}

}  // namespace
