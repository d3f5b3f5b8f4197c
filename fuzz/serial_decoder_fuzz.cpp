// The serial decoder on arbitrary trace words, cut into arbitrary chunks with
// resets between some of them, with an address map that answers arbitrarily
// and an output that cuts the file short or refuses deliveries.
//
// The reference is the same words decoded in one call per reset segment into
// a file without limit: cutting the stream into chunks must change no record,
// no address-map call and no field of the decoder's state. The fast decoder
// that captures use must match the bit-by-bit one call for call: results,
// writes, deliveries, capacity questions, address-map calls (and the
// deliveries made before each, so callback mode's order counts) and state. Each
// chunk lies in a heap block of exactly its size, so a read past it is a
// sanitizer report.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "capture/decoders/serial_decoder.h"
#include "capture/decoders/serial_decoder_fast.h"
#include "check.h"
#include "support/recording_output.h"

namespace {

using qv::capture::FastSerialDecoder;
using qv::capture::kRecordBytes;
using qv::capture::SerialDecoder;
using qv::capture::SerialDecoderState;
using qv::test::RecordingOutput;

constexpr int32_t kWordBytes = 8;
constexpr size_t kScriptedDeliveries = 64;

// The address map answers from a script, in turn, and logs every value it is
// shown. Both runs replay the same script from its start.
struct MapScript {
  std::vector<uint8_t> answers;
  size_t next = 0;
  std::vector<uint32_t> seen;
  const RecordingOutput* output = nullptr;
  std::vector<size_t> deliveries_before;

  void Rewind(const RecordingOutput& run_output) {
    next = 0;
    seen.clear();
    output = &run_output;
    deliveries_before.clear();
  }
};
MapScript map_script;

int32_t ScriptedMap(int32_t op, uint8_t* a, uint8_t* b) {
  Check(op == TRACE_MAP_ADDRESS && a != nullptr && a == b);
  uint32_t value;
  std::memcpy(&value, a, sizeof value);
  map_script.seen.push_back(value);
  map_script.deliveries_before.push_back(map_script.output->deliveries.size());
  if (map_script.answers.empty()) return 0;
  uint8_t answer = map_script.answers[map_script.next++ % map_script.answers.size()];
  if ((answer & 1) != 0) {
    value = value * 0x9E3779B1u + answer;  // any value, odd ones included
    std::memcpy(a, &value, sizeof value);
  }
  return (answer & 2) != 0 ? answer : 0;
}
const qv::capture::MapCall kScriptedMap = qv::capture::ClassicMap(ScriptedMap);

struct Chunk {
  size_t first_word;
  size_t words;
  bool reset_before;
};

struct Output {
  bool to_host;
  int32_t capacity;
  uint32_t file_room;  // max(): no limit
  uint64_t refused;    // bit i: delivery i is refused with -1 - i

  RecordingOutput Make() const {
    RecordingOutput output = to_host ? RecordingOutput(capacity) : RecordingOutput();
    if (!to_host) output.LimitFile(file_room);
    for (size_t i = 0; i < kScriptedDeliveries; ++i) {
      if ((refused >> i & 1) != 0) output.RefuseDelivery(i, -1 - static_cast<int32_t>(i));
    }
    return output;
  }
  bool lossless() const {
    return to_host ? refused == 0 : file_room == std::numeric_limits<uint32_t>::max();
  }
};

bool SameState(const SerialDecoderState& a, const SerialDecoderState& b) {
  return a.lastValue == b.lastValue && a.step == b.step && a.decodeState == b.decodeState &&
         a.fieldBit == b.fieldBit && a.accumulator == b.accumulator && a.current == b.current &&
         a.synced == b.synced;
}

template <class Decoder>
int32_t DecodeCopy(Decoder& decoder, const std::vector<uint8_t>& words, size_t first, size_t count,
                   RecordingOutput& output) {
  // Exactly the chunk's bytes, in a block of their own.
  std::vector<uint8_t> chunk(words.begin() + static_cast<long>(first * kWordBytes),
                             words.begin() + static_cast<long>((first + count) * kWordBytes));
  return decoder.Decode(chunk.data(), static_cast<int32_t>(count), output);
}

// File mode: whole records, at most one write per batch of 64 and one for the
// rest, and the first write the file cuts short is the call's last; the result
// is what got through.
void CheckFileCall(const RecordingOutput& out, size_t writes_before, size_t bytes_before,
                   uint64_t room_before, int32_t result) {
  Check(result == static_cast<int32_t>(out.bytes.size() - bytes_before));
  uint64_t room = room_before;
  uint64_t offered = 0;
  for (size_t i = writes_before; i < out.writes.size(); ++i) {
    uint32_t length = out.writes[i];
    Check(length > 0 && length % kRecordBytes == 0);
    offered += length;
    uint64_t taken = length < room ? length : room;
    room -= taken;
    Check(i + 1 == out.writes.size() || taken == length);
  }
  uint64_t batches = (offered / kRecordBytes + 63) / 64;
  Check(out.writes.size() - writes_before <= batches);
}

// Callback mode: batches of the delivery limit, and a refusal is the call's
// last delivery and its result.
void CheckHostCall(const RecordingOutput& out, const Output& settings, int questions_before,
                   size_t deliveries_before, int32_t result) {
  Check(out.questions - questions_before <= 1);
  int32_t limit = settings.capacity / kRecordBytes;
  if (limit < 1 || limit > 64) limit = 64;
  int32_t delivered = 0;
  int32_t refusal = 0;
  for (size_t i = deliveries_before; i < out.deliveries.size(); ++i) {
    int32_t length = out.deliveries[i];
    bool last = i + 1 == out.deliveries.size();
    Check(length > 0 && length % kRecordBytes == 0 && length <= limit * kRecordBytes);
    Check(last || length == limit * kRecordBytes);
    bool refused = i < kScriptedDeliveries && (settings.refused >> i & 1) != 0;
    if (refused) refusal = -1 - static_cast<int32_t>(i);
    Check(!refused || last);
    delivered += length;
  }
  Check(result == (refusal < 0 ? refusal : delivered));
}

struct Run {
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> map_calls;
  SerialDecoderState state;
  std::vector<int32_t> results;
  std::vector<uint32_t> writes;
  std::vector<int32_t> deliveries;
  int questions = 0;
  std::vector<size_t> deliveries_before_maps;

  bool operator==(const Run& o) const {
    return bytes == o.bytes && map_calls == o.map_calls && SameState(state, o.state) &&
           results == o.results && writes == o.writes && deliveries == o.deliveries &&
           questions == o.questions && deliveries_before_maps == o.deliveries_before_maps;
  }
};

// One call per segment between resets, into a file without limit.
Run Reference(const std::vector<uint8_t>& words, const std::vector<Chunk>& chunks) {
  SerialDecoder decoder(&kScriptedMap);
  RecordingOutput out;
  map_script.Rewind(out);
  for (size_t i = 0; i < chunks.size();) {
    if (chunks[i].reset_before) decoder.Reset();
    size_t end = i + 1;
    while (end < chunks.size() && !chunks[end].reset_before) ++end;
    size_t first = chunks[i].first_word;
    size_t count = chunks[end - 1].first_word + chunks[end - 1].words - first;
    int32_t result = DecodeCopy(decoder, words, first, count, out);
    Check(result >= 0 && result % kRecordBytes == 0);
    i = end;
  }
  // Every record of this decoder is a value and zeros.
  for (size_t at = 0; at < out.bytes.size(); at += kRecordBytes) {
    for (int k = 4; k < kRecordBytes; ++k) Check(out.bytes[at + k] == 0);
  }
  Run run;
  run.bytes = out.bytes;
  run.map_calls = map_script.seen;
  run.state = decoder.state();
  return run;
}

template <class Decoder>
Run Chunked(const std::vector<uint8_t>& words, const std::vector<Chunk>& chunks,
            const Output& settings) {
  Decoder decoder(&kScriptedMap);
  std::vector<int32_t> results;
  RecordingOutput out = settings.Make();
  map_script.Rewind(out);
  for (const Chunk& chunk : chunks) {
    if (chunk.reset_before) decoder.Reset();
    size_t writes = out.writes.size();
    size_t bytes = out.bytes.size();
    size_t deliveries = out.deliveries.size();
    int questions = out.questions;
    uint64_t room = settings.file_room > bytes ? settings.file_room - bytes : 0;
    int32_t result = DecodeCopy(decoder, words, chunk.first_word, chunk.words, out);
    results.push_back(result);
    if (settings.to_host) {
      Check(out.writes.empty());
      CheckHostCall(out, settings, questions, deliveries, result);
    } else {
      Check(out.questions == 0 && out.deliveries.empty());
      CheckFileCall(out, writes, bytes, room, result);
    }
  }
  return Run{out.bytes,  map_script.seen, decoder.state(), results,
             out.writes, out.deliveries,  out.questions,   map_script.deliveries_before};
}

std::vector<Chunk> PlanChunks(const std::vector<uint8_t>& plan, size_t words) {
  std::vector<Chunk> chunks;
  size_t next = 0;
  for (uint8_t step : plan) {
    size_t count = step & 0x3F;
    if (count > words - next) count = words - next;
    chunks.push_back(Chunk{next, count, (step & 0x80) != 0});
    next += count;
  }
  chunks.push_back(Chunk{next, words - next, false});  // the rest, maybe none
  return chunks;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  Output settings;
  settings.to_host = input.ConsumeBool();
  settings.capacity = input.ConsumeIntegral<int32_t>();
  settings.file_room = input.ConsumeBool() ? input.ConsumeIntegralInRange<uint32_t>(0, 4096)
                                           : std::numeric_limits<uint32_t>::max();
  settings.refused = input.ConsumeBool() ? input.ConsumeIntegral<uint64_t>() : 0;
  map_script.answers = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 16));
  std::vector<uint8_t> plan =
      input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 32));
  std::vector<uint8_t> words = input.ConsumeRemainingBytes<uint8_t>();
  words.resize(words.size() / kWordBytes * kWordBytes);
  std::vector<Chunk> chunks = PlanChunks(plan, words.size() / kWordBytes);

  Run reference = Reference(words, chunks);
  Run chunked = Chunked<SerialDecoder>(words, chunks, settings);
  Check(Chunked<FastSerialDecoder>(words, chunks, settings) == chunked);
  // Decoding goes on whatever the output takes, so the bit stream stays in step.
  Check(chunked.map_calls == reference.map_calls);
  Check(SameState(chunked.state, reference.state));
  if (settings.lossless()) {
    Check(chunked.bytes == reference.bytes);
  } else if (!settings.to_host) {
    // A file cut short holds as much of the reference as it had room for.
    Check(chunked.bytes.size() == std::min<size_t>(settings.file_room, reference.bytes.size()));
    Check(std::equal(chunked.bytes.begin(), chunked.bytes.end(), reference.bytes.begin()));
  }
  return 0;
}
