// Decoding: the serial decoders (bit-by-bit reference against the fast one)
// on three inputs, and the packet decoder against memcpy of its input.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "bench_support.h"
#include "capture/decoders/packet_decoder.h"
#include "capture/decoders/serial_decoder.h"
#include "capture/decoders/serial_decoder_fast.h"
#include "synth/program.h"
#include "synth/serial_encoder.h"

namespace qv::bench {
namespace {

// One call gets what the largest work buffer holds.
constexpr size_t kChunkWords = 16384;
constexpr size_t kInputWords = 16 * kChunkWords;  // 2 MiB of trace words

int32_t AcceptEveryAddress(int32_t, uint8_t*, uint8_t*) {
  return 0;
}
const capture::MapCall kAcceptEveryAddress = capture::ClassicMap(AcceptEveryAddress);

std::vector<uint8_t> ProgramInput() {
  // About 20 records a word; generated with room to spare, cut to whole chunks.
  synth::ProgramTrace trace =
      synth::GenerateProgram(synth::TraceFormat::kSerial, kInputWords * 24, 42);
  if (trace.input.size() < kInputWords * capture::kTraceWordBytes) std::abort();
  trace.input.resize(kInputWords * capture::kTraceWordBytes);
  return trace.input;
}

// An absolute value, then nothing but step fields (words of zeros, start code 0).
std::vector<uint8_t> StepInput() {
  std::vector<uint8_t> input(kInputWords * capture::kTraceWordBytes, 0);
  std::vector<uint8_t> head =
      synth::SerialEncoder().Absolute(0x1000).Bytes(synth::SerialPadding::kZeros);
  std::memcpy(input.data(), head.data(), head.size());
  return input;
}

std::vector<uint8_t> RandomInput() {
  std::mt19937_64 rng(7);
  std::vector<uint8_t> input(kInputWords * capture::kTraceWordBytes);
  for (size_t at = 0; at < input.size(); at += 8) {
    uint64_t word = rng();
    std::memcpy(&input[at], &word, sizeof word);
  }
  return input;
}

const std::vector<uint8_t>& Input(int kind) {
  static const std::vector<uint8_t> inputs[] = {ProgramInput(), StepInput(), RandomInput()};
  return inputs[kind];
}

// Decodes the whole input chunk by chunk per iteration, from a reset.
template <class Decoder>
void BM_Serial(benchmark::State& state) {
  const std::vector<uint8_t>& input = Input(static_cast<int>(state.range(0)));
  Decoder decoder(&kAcceptEveryAddress);
  MemorySink sink;
  int64_t records = 0;
  for (auto _ : state) {
    decoder.Reset();
    for (size_t at = 0; at < input.size(); at += kChunkWords * capture::kTraceWordBytes) {
      int32_t made = decoder.Decode(input.data() + at, kChunkWords, sink);
      records += made / capture::kRecordBytes;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
  state.counters["records/s"] =
      benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
}

BENCHMARK_TEMPLATE(BM_Serial, capture::SerialDecoder)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK_TEMPLATE(BM_Serial, capture::FastSerialDecoder)->Arg(0)->Arg(1)->Arg(2);

const char* const kSerialInputs[] = {"program trace", "all step fields", "random words"};
const double kSerialTargets[] = {8, 0, 5};  // 0: measured, no target

struct SerialComparisons {
  SerialComparisons() {
    for (int kind = 0; kind < 3; ++kind) {
      std::string arg = "/" + std::to_string(kind);
      Compare({std::string("Serial decoding, ") + kSerialInputs[kind] + ": fast vs reference",
               "BM_Serial<capture::FastSerialDecoder>" + arg,
               "BM_Serial<capture::SerialDecoder>" + arg, kSerialTargets[kind], Goal::kAtLeast,
               "2 MiB of words"});
    }
  }
} serial_comparisons;

constexpr int32_t kPacketChunkBytes = 128 * 1024;

std::vector<uint8_t> KindTwoPackets() {
  std::vector<uint8_t> chunk(kPacketChunkBytes, 0);
  for (int32_t at = 0; at < kPacketChunkBytes; at += capture::kPacketBytes) {
    capture::StoreLe32(&chunk[at + 8], 2);
    capture::StoreLe32(&chunk[at + 16], static_cast<uint32_t>(at));
  }
  return chunk;
}

void BM_PacketDecode(benchmark::State& state) {
  std::vector<uint8_t> chunk = KindTwoPackets();
  capture::PacketDecoder decoder(false);
  MemorySink sink;
  for (auto _ : state) {
    benchmark::DoNotOptimize(decoder.Decode(chunk.data(), kPacketChunkBytes, sink));
  }
  state.SetBytesProcessed(state.iterations() * kPacketChunkBytes);
}
BENCHMARK(BM_PacketDecode);

void BM_PacketMemcpy(benchmark::State& state) {
  std::vector<uint8_t> chunk = KindTwoPackets();
  // Its best case: copies that start a whole number of pages apart run at a
  // fraction of their speed on some processors (4K aliasing).
  std::vector<uint8_t> copy(kPacketChunkBytes + 64);
  for (auto _ : state) {
    std::memcpy(copy.data() + 64, chunk.data(), kPacketChunkBytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kPacketChunkBytes);
}
BENCHMARK(BM_PacketMemcpy);

Compare packet_comparison({"Packet decoding (file mode, in-memory sink) vs memcpy",
                           "BM_PacketDecode", "BM_PacketMemcpy", 3, Goal::kAtMost,
                           "128 KiB of kind-2 packets"});

}  // namespace
}  // namespace qv::bench
