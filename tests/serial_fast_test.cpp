// The fast serial decoder against the bit-by-bit one, on random input: both
// get the same words in the same chunks, the same output (file or host, with
// short files, any capacity and refused deliveries) and the same address-map
// answers, and must make the same results, writes, deliveries, records,
// address-map calls (and deliveries before each) and final state.
#include "capture/decoders/serial_decoder_fast.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "capture/decoders/serial_decoder.h"
#include "support/recording_output.h"
#include "synth/program.h"
#include "synth/serial_encoder.h"

namespace {

using qv::capture::FastSerialDecoder;
using qv::capture::SerialDecoder;
using qv::capture::SerialDecoderState;
using qv::capture::StreamDecoder;
using qv::synth::SerialEncoder;
using qv::test::RecordingOutput;

// The address map has no context: it answers from a seeded sequence and logs
// every value it is shown, and how many deliveries the host had by then, so
// both decoders meet the same host.
struct MapHost {
  std::mt19937_64 answers;
  std::vector<uint32_t> seen;
  const RecordingOutput* output = nullptr;
  std::vector<size_t> deliveries_before;
} g_host;

int32_t RandomMap(int32_t, uint8_t* value, uint8_t*) {
  uint32_t current;
  std::memcpy(&current, value, sizeof current);
  g_host.seen.push_back(current);
  g_host.deliveries_before.push_back(g_host.output->deliveries.size());
  uint64_t draw = g_host.answers();
  if (draw % 4 == 0) {
    auto rewrite = static_cast<uint32_t>(draw >> 32);  // odd values too
    std::memcpy(value, &rewrite, sizeof rewrite);
  }
  return draw % 3 == 0 ? static_cast<int32_t>(draw >> 40) - (1 << 23) : 0;
}
const qv::capture::MapCall kRandomMap = qv::capture::ClassicMap(RandomMap);

// Everything a host could see of one decoder's work on a scenario.
struct Outcome {
  std::vector<int32_t> results;
  std::vector<uint32_t> writes;
  std::vector<int32_t> deliveries;
  int questions = 0;
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> mapped;
  std::vector<size_t> deliveries_before_maps;
  std::vector<SerialDecoderState> states;  // after each chunk
};

bool operator==(const SerialDecoderState& a, const SerialDecoderState& b) {
  return a.lastValue == b.lastValue && a.step == b.step && a.decodeState == b.decodeState &&
         a.fieldBit == b.fieldBit && a.accumulator == b.accumulator && a.current == b.current &&
         a.synced == b.synced;
}

struct Scenario {
  std::vector<uint64_t> words;
  std::vector<size_t> chunks;  // words per call; 0 is a call with no words
  std::vector<size_t> resets;  // call indices before which the decoder is reset
  bool to_host = false;
  int32_t capacity = 0;             // callback mode
  std::vector<int32_t> refusals;    // answer of each delivery, by index
  uint32_t file_room = UINT32_MAX;  // file mode
  uint64_t map_seed = 0;
};

template <class Decoder>
Outcome Run(const Scenario& sc) {
  Decoder decoder(&kRandomMap);
  decoder.Reset();
  RecordingOutput output = sc.to_host ? RecordingOutput(sc.capacity) : RecordingOutput();
  g_host = MapHost{std::mt19937_64(sc.map_seed), {}, &output, {}};
  for (size_t i = 0; i < sc.refusals.size(); ++i) output.RefuseDelivery(i, sc.refusals[i]);
  output.LimitFile(sc.file_room);
  std::vector<uint8_t> bytes = qv::synth::WordsToBytes(sc.words);
  Outcome out;
  size_t at = 0;
  for (size_t call = 0; call < sc.chunks.size(); ++call) {
    for (size_t r : sc.resets) {
      if (r == call) decoder.Reset();
    }
    const uint8_t* input = bytes.data() + at * 8;
    out.results.push_back(decoder.Decode(input, static_cast<int32_t>(sc.chunks[call]), output));
    out.states.push_back(decoder.state());
    at += sc.chunks[call];
  }
  out.writes = output.writes;
  out.deliveries = output.deliveries;
  out.questions = output.questions;
  out.bytes = output.bytes;
  out.mapped = g_host.seen;
  out.deliveries_before_maps = g_host.deliveries_before;
  return out;
}

void ExpectSameOutcome(const Scenario& sc) {
  Outcome slow = Run<SerialDecoder>(sc);
  Outcome fast = Run<FastSerialDecoder>(sc);
  EXPECT_EQ(fast.results, slow.results);
  EXPECT_EQ(fast.writes, slow.writes);
  EXPECT_EQ(fast.deliveries, slow.deliveries);
  EXPECT_EQ(fast.questions, slow.questions);
  EXPECT_EQ(fast.mapped, slow.mapped);
  EXPECT_EQ(fast.deliveries_before_maps, slow.deliveries_before_maps);
  EXPECT_TRUE(fast.bytes == slow.bytes) << "records differ";
  ASSERT_EQ(fast.states.size(), slow.states.size());
  for (size_t i = 0; i < fast.states.size(); ++i) {
    EXPECT_TRUE(fast.states[i] == slow.states[i]) << "state after call " << i;
  }
}

// Words whose bits are 1 with probability `ones`: dense ones are fillers and
// open prefixes, sparse ones runs of steps.
std::vector<uint64_t> BiasedWords(std::mt19937_64& rng, size_t count, double ones) {
  std::bernoulli_distribution bit(ones);
  std::vector<uint64_t> words(count);
  for (uint64_t& w : words) {
    for (int b = 0; b < 64; ++b) w |= static_cast<uint64_t>(bit(rng)) << b;
  }
  return words;
}

// A stream of random fields, with the occasional end marker and start codes
// that do not match the fields.
std::vector<uint64_t> RandomFields(std::mt19937_64& rng, size_t fields) {
  SerialEncoder encoder;
  std::uniform_int_distribution<int> pick(0, 99);
  for (size_t i = 0; i < fields; ++i) {
    int p = pick(rng);
    auto r = static_cast<uint32_t>(rng());
    if (p < 40) {
      encoder.Step(1 + static_cast<int>(r % 70));
    } else if (p < 50) {
      encoder.Mapped();
    } else if (p < 62) {
      encoder.ShortDelta(static_cast<int32_t>(r % 256) * 2 - 256);
    } else if (p < 72) {
      encoder.LongDelta(static_cast<int32_t>(r % 65536) * 2 - 65536);
    } else if (p < 85) {
      encoder.Absolute(r & ~1u, (r >> 7) & 1);
    } else if (p < 97) {
      encoder.Filler(1 + static_cast<int>(r % 3));
    } else if (p < 98) {
      encoder.EndMarker();
    } else {
      encoder.RawBits(rng(), static_cast<int>(r % 65));
    }
  }
  size_t words = (encoder.bit_count() + 57) / 58;
  for (size_t w = 0; w < words; ++w) {
    if (pick(rng) < 15) encoder.ForceStartCode(w, static_cast<uint8_t>(rng() % 64));
  }
  return encoder.Words(pick(rng) < 50 ? qv::synth::SerialPadding::kOnes
                                      : qv::synth::SerialPadding::kZeros);
}

std::vector<uint64_t> ProgramWords(uint64_t seed, size_t records) {
  qv::synth::ProgramTrace trace =
      qv::synth::GenerateProgram(qv::synth::TraceFormat::kSerial, records, seed);
  std::vector<uint64_t> words(trace.input.size() / 8);
  for (size_t i = 0; i < words.size(); ++i) {
    words[i] = qv::capture::LoadLe64(trace.input.data() + i * 8);
  }
  return words;
}

// Chunks of random length (empty ones included) covering all the words, then
// maybe a reset or two and the output's quirks.
Scenario MakeScenario(std::mt19937_64& rng, std::vector<uint64_t> words) {
  Scenario sc;
  sc.words = std::move(words);
  size_t left = sc.words.size();
  while (left > 0) {
    size_t n = rng() % 4 == 0 ? rng() % 4 : rng() % (left + 1);
    n = std::min(n, left);
    sc.chunks.push_back(n);
    left -= n;
  }
  sc.chunks.push_back(0);
  if (rng() % 4 == 0) sc.resets.push_back(rng() % sc.chunks.size());
  sc.to_host = rng() % 2 == 0;
  static const int32_t kCapacities[] = {0, 12, 13, 65, 100, 832, 845, 5000, -1};
  sc.capacity = kCapacities[rng() % std::size(kCapacities)];
  if (rng() % 3 == 0) {
    sc.refusals.resize(rng() % 20);
    for (int32_t& answer : sc.refusals) answer = rng() % 5 == 0 ? -2 : 0;
  }
  if (rng() % 4 == 0) sc.file_room = static_cast<uint32_t>(rng() % 20000);
  sc.map_seed = rng();
  return sc;
}

TEST(FastSerialDecoder, MatchesTheReferenceOnRandomWords) {
  static const double kDensities[] = {0.5, 0.5, 0.1, 0.9, 0.02, 0.98};
  for (uint64_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937_64 rng(seed);
    double ones = kDensities[seed % std::size(kDensities)];
    ExpectSameOutcome(MakeScenario(rng, BiasedWords(rng, 1 + rng() % 400, ones)));
  }
}

TEST(FastSerialDecoder, MatchesTheReferenceOnRandomFields) {
  for (uint64_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937_64 rng(seed * 7919);
    ExpectSameOutcome(MakeScenario(rng, RandomFields(rng, 1 + rng() % 300)));
  }
}

TEST(FastSerialDecoder, MatchesTheReferenceOnProgramTraces) {
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937_64 rng(seed);
    ExpectSameOutcome(MakeScenario(rng, ProgramWords(seed, 2000 + rng() % 10000)));
  }
}

// Stretches of long runs of steps and of short fields in turn, in one call:
// the decoder changes how it takes runs as their length changes, with fields
// left open across the change.
TEST(FastSerialDecoder, MatchesTheReferenceAcrossChangesOfRunLength) {
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937_64 rng(seed * 104729);
    SerialEncoder encoder;
    encoder.Absolute(0x4000);
    std::vector<uint64_t> words = encoder.Words();
    for (int stretch = 0; stretch < 12; ++stretch) {
      double ones = stretch % 2 == 0 ? 0.01 : 0.5;
      std::vector<uint64_t> more = BiasedWords(rng, 1 + rng() % 40, ones);
      words.insert(words.end(), more.begin(), more.end());
    }
    Scenario sc = MakeScenario(rng, std::move(words));
    sc.chunks = {sc.words.size()};
    sc.resets.clear();
    ExpectSameOutcome(sc);
  }
}

// Every start code on a word after each possible open field: the one place
// where a word's length changes.
TEST(FastSerialDecoder, MatchesTheReferenceForEveryStartCode) {
  std::mt19937_64 rng(5);
  for (int code = 0; code < 64; ++code) {
    for (int lead = 0; lead < 58; lead += 3) {
      SCOPED_TRACE(code * 100 + lead);
      SerialEncoder encoder;
      encoder.Absolute(0x1000).RawBits(rng(), lead).Absolute(0x2000).Step(30).Mapped().Step(90);
      encoder.ForceStartCode(1, static_cast<uint8_t>(code));
      Scenario sc;
      sc.words = encoder.Words();
      sc.chunks = {sc.words.size()};
      sc.map_seed = rng();
      ExpectSameOutcome(sc);
    }
  }
}

}  // namespace
