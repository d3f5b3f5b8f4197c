// The packet decoders (plain and extended records) on arbitrary bytes cut
// into chunks of arbitrary length, odd and negative counts included, with an
// output that cuts the file short, answers any capacity and refuses
// deliveries.
//
// The expected records come from a walk of their own over the whole packets
// of each chunk; each chunk lies in a heap block of exactly its size, so a
// read past it is a sanitizer report.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "capture/decoders/packet_decoder.h"
#include "check.h"
#include "support/recording_output.h"

namespace {

using qv::capture::kRecordBytes;
using qv::capture::LoadLe32;
using qv::capture::PacketDecoder;
using qv::test::RecordingOutput;

constexpr int32_t kBatch = 16;
constexpr size_t kScriptedDeliveries = 64;

void PutLe32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The records of a chunk: one per whole packet whose word at 8 is 2.
std::vector<uint8_t> ExpectedRecords(const std::vector<uint8_t>& chunk, int32_t count,
                                     bool extended) {
  std::vector<uint8_t> records;
  for (int64_t at = 0; at + 32 <= count; at += 32) {
    const uint8_t* packet = chunk.data() + at;
    if (LoadLe32(packet + 8) != 2) continue;
    PutLe32(records, LoadLe32(packet + 16));
    records.push_back(extended ? 15 : 0);
    PutLe32(records, extended ? LoadLe32(packet + 24) : 0);
    PutLe32(records, 0);
  }
  return records;
}

int32_t RefusalOf(size_t delivery, uint64_t refused) {
  bool refuse = delivery < kScriptedDeliveries && (refused >> delivery & 1) != 0;
  return refuse ? -1 - static_cast<int32_t>(delivery) : 0;
}

struct Settings {
  bool extended;
  bool to_host;
  int32_t capacity;
  uint32_t file_room;
  uint64_t refused;
};

// File mode: what the file took is the expected records' first bytes, and the
// result says how many; whole records, at most one write per batch of 16 and
// one for the rest.
void CheckFileCall(const RecordingOutput& out, size_t writes_before, size_t bytes_before,
                   uint64_t room, const std::vector<uint8_t>& expected, int32_t result) {
  Check(out.questions == 0 && out.deliveries.empty());
  size_t taken = out.bytes.size() - bytes_before;
  Check(result == static_cast<int32_t>(taken));
  Check(taken == std::min<uint64_t>(room, expected.size()));
  Check(std::equal(out.bytes.begin() + static_cast<long>(bytes_before), out.bytes.end(),
                   expected.begin()));
  size_t records = expected.size() / kRecordBytes;
  Check(out.writes.size() - writes_before <= (records + kBatch - 1) / kBatch);
  for (size_t i = writes_before; i < out.writes.size(); ++i) {
    Check(out.writes[i] > 0 && out.writes[i] % kRecordBytes == 0);
  }
}

// Callback mode: one capacity question; batches of the delivery limit during
// the walk and the rest after it. A refusal in the walk ends the call with its
// answer; a refusal of the delivery after the walk goes unnoticed.
void CheckHostCall(const RecordingOutput& out, const Settings& s, int questions_before,
                   size_t deliveries_before, size_t bytes_before,
                   const std::vector<uint8_t>& expected, int32_t result) {
  Check(out.writes.empty());
  Check(out.questions == questions_before + 1);
  int32_t limit = s.capacity / kRecordBytes;
  if (limit < 1 || limit > kBatch) limit = kBatch;
  size_t records = expected.size() / kRecordBytes;
  size_t in_walk = records / static_cast<size_t>(limit);
  size_t planned = in_walk + (records % static_cast<size_t>(limit) != 0 ? 1 : 0);
  size_t made = 0;
  size_t accepted_records = 0;
  int32_t expected_result = static_cast<int32_t>(expected.size());
  for (size_t j = 0; j < planned; ++j) {
    size_t index = deliveries_before + j;
    size_t length = j < in_walk ? static_cast<size_t>(limit) : records % static_cast<size_t>(limit);
    ++made;
    Check(index < out.deliveries.size());
    Check(out.deliveries[index] == static_cast<int32_t>(length * kRecordBytes));
    int32_t answer = RefusalOf(index, s.refused);
    if (answer < 0) {
      if (j < in_walk) expected_result = answer;
      break;
    }
    accepted_records += length;
  }
  Check(out.deliveries.size() - deliveries_before == made);
  Check(result == expected_result);
  size_t accepted = accepted_records * kRecordBytes;
  Check(out.bytes.size() - bytes_before == accepted);
  Check(std::equal(out.bytes.begin() + static_cast<long>(bytes_before), out.bytes.end(),
                   expected.begin()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  Settings s;
  s.extended = input.ConsumeBool();
  s.to_host = input.ConsumeBool();
  s.capacity = input.ConsumeIntegral<int32_t>();
  s.file_room = input.ConsumeBool() ? input.ConsumeIntegralInRange<uint32_t>(0, 2048)
                                    : std::numeric_limits<uint32_t>::max();
  s.refused = input.ConsumeBool() ? input.ConsumeIntegral<uint64_t>() : 0;

  PacketDecoder decoder(s.extended);
  RecordingOutput out = s.to_host ? RecordingOutput(s.capacity) : RecordingOutput();
  if (!s.to_host) out.LimitFile(s.file_room);
  for (size_t i = 0; i < kScriptedDeliveries; ++i) {
    int32_t answer = RefusalOf(i, s.refused);
    if (answer < 0) out.RefuseDelivery(i, answer);
  }
  decoder.Reset();

  for (int calls = 0; calls < 16 && input.remaining_bytes() > 0; ++calls) {
    // A negative count is never given by the capture; it must read nothing.
    bool negative = input.ConsumeIntegralInRange<int>(0, 15) == 0;
    size_t length = input.ConsumeIntegralInRange<size_t>(0, 600);
    std::vector<uint8_t> chunk = input.ConsumeBytes<uint8_t>(length);
    int32_t count =
        negative ? -static_cast<int32_t>(chunk.size()) - 1 : static_cast<int32_t>(chunk.size());
    std::vector<uint8_t> expected = ExpectedRecords(chunk, count, s.extended);

    size_t writes = out.writes.size();
    size_t bytes = out.bytes.size();
    size_t deliveries = out.deliveries.size();
    int questions = out.questions;
    uint64_t room = s.file_room > bytes ? s.file_room - bytes : 0;
    int32_t result = decoder.Decode(chunk.data(), count, out);
    if (s.to_host) {
      CheckHostCall(out, s, questions, deliveries, bytes, expected, result);
    } else {
      CheckFileCall(out, writes, bytes, room, expected, result);
    }
  }
  return 0;
}
