// The pieces of the serial trace-word decoder (format 1): its state, the
// state table that takes one payload bit, and the field actions. The decoder
// in serial_decoder.cpp runs them bit by bit and is the reference; a faster
// decoder may take several bits at once, as long as it changes the state and
// makes records exactly as these functions do.
//
// A trace word is 64 bits, little-endian: bits 0 to 5 are its start code,
// bits 6 to 63 its payload, taken from bit 6 up. The payload bits of
// consecutive words form one stream of fields (prefix first, then the bits of
// a number, least significant first):
//
//   0                              step: current += step
//   1 0                            mapped: the host's address map adjusts current
//   1 1 0 0, 8 bits                short delta: current += 2 * signed 8 bits
//   1 1 0 1, 16 bits               long delta: current += 2 * signed 16 bits
//   1 1 1 0, 31 bits, 1 bit        absolute: current = the 31 bits << 1; step = 4 or 2
//   1 1 1 1                        filler
//
// Until the first absolute value after a reset (`synced` clear) fields make no
// record. An absolute value equal to `lastValue` makes none either. The value
// 0xFF200200 as an absolute value is the end marker: the call stops there, and
// until the next reset nothing more is decoded (IsSerialStopped).
#ifndef QUORVENTAL_CAPTURE_DECODERS_SERIAL_FIELDS_H_
#define QUORVENTAL_CAPTURE_DECODERS_SERIAL_FIELDS_H_

#include <quorvental/types.h>

#include <cstdint>

#include "capture/decoders/decoder.h"
#include "capture/decoders/host_calls.h"
#include "capture/decoders/record_batch.h"
#include "capture/decoders/trace_record.h"
#include "frame/frame.h"

namespace qv::capture {

constexpr int32_t kSerialBatchRecords = 64;
using SerialBatch = RecordBatch<kSerialBatchRecords>;

constexpr int32_t kTraceWordBytes = 8;
constexpr int32_t kFirstPayloadBit = 6;
constexpr int32_t kTraceWordBits = 64;
constexpr uint32_t kStartCodeMask = 0x3F;
constexpr uint32_t SERIAL_END_MARKER = 0xFF200200;

// Where the decoder stands in the current field: the bits of it seen so far.
enum SerialDecodeState : int32_t {
  SERIAL_START = 0,      // none: the next bit begins a field
  SERIAL_CODE_1 = 1,     // 1
  SERIAL_CODE_11 = 2,    // 1 1
  SERIAL_CODE_110 = 3,   // 1 1 0
  SERIAL_CODE_111 = 4,   // 1 1 1
  SERIAL_DELTA16 = 5,    // 1 1 0 1 and part of the 16 delta bits
  SERIAL_DELTA8 = 6,     // 1 1 0 0 and part of the 8 delta bits
  SERIAL_ABSOLUTE = 8,   // 1 1 1 0 and part of the 31 value bits
  SERIAL_STEP_SIZE = 9,  // a whole absolute value; the step-size bit comes next
};

// Carries over from call to call: a field may cross words and calls.
struct SerialDecoderState {
  uint32_t lastValue = 0xFFFF0000;  // last value set by a step, mapped or absolute field
  int32_t step = 4;                 // increment of a step field: 2 or 4
  SerialDecodeState decodeState = SERIAL_START;
  int32_t fieldBit = 0;      // bit of `accumulator` that the next field bit fills
  uint32_t accumulator = 0;  // the delta or absolute bits collected so far
  uint32_t current = 0;      // the value every record carries
  uint32_t synced = 0;       // 1 once an absolute value was taken
};

// The payload bit at which a word's first field starts, as its start code
// tells: codes 56, 57 and 58 stand for 0, 16 and 32; 59 to 63 point past the
// word's end.
inline int32_t SerialStartIndex(uint32_t startCode) {
  switch (startCode) {
    case 56:
      return 6;
    case 57:
      return 22;
    case 58:
      return 38;
    default:
      return static_cast<int32_t>(startCode) + kFirstPayloadBit;
  }
}

// After the end marker the absolute field never finishes: its value bits are
// all in, and nothing is taken any more until the next reset.
inline bool IsSerialStopped(const SerialDecoderState& s) {
  return s.decodeState == SERIAL_ABSOLUTE && s.fieldBit >= 32;
}

// What both serial decoders keep from call to call: the state and the host's
// address map, which a stream's decoder reads from the HostCalls of its
// current capture. They differ only in how a call takes the words.
class SerialDecoderBase : public StreamDecoder {
 public:
  ~SerialDecoderBase() override { frame::Free(block_ == spare_ ? nullptr : block_); }
  SerialDecoderBase(const SerialDecoderBase&) = delete;
  SerialDecoderBase& operator=(const SerialDecoderBase&) = delete;

  void Reset() override { state_ = SerialDecoderState{}; }
  const SerialDecoderState& state() const { return state_; }

  // Sends what the call's batch still holds; the call's result: the host's
  // refusal when there was one, else the bytes of output.
  static int32_t Finish(SerialBatch& batch) {
    batch.Flush();
    return batch.refusal() < 0 ? batch.refusal() : batch.result();
  }

 protected:
  // Calls `map` (read at each use; it must outlive the decoder's calls), or
  // none when it is null.
  explicit SerialDecoderBase(const MapCall* map) : address_map_(map != nullptr ? map : &kNoMap) {}

  // The batch of a call, in the decoder's block.
  SerialBatch NewBatch(DecoderOutput& output, bool gather = false) {
    if (block_ == nullptr) AllocateBlock();
    return SerialBatch(output, block_, block_bytes_, gather);
  }

  static constexpr MapCall kNoMap{};
  const MapCall* address_map_;
  SerialDecoderState state_;

 private:
  // At the first call, so that a stream that never decodes trace words holds
  // no block. A whole work buffer makes megabytes of records: the page cache
  // takes them with the least CPU in writes of 1 MiB here (docs/performance.md).
  void AllocateBlock() {
    for (int32_t bytes : {1 << 20, 1 << 18, 1 << 16}) {
      block_ = static_cast<uint8_t*>(frame::Allocate(static_cast<size_t>(bytes)));
      block_bytes_ = bytes;
      if (block_ != nullptr) return;
    }
    block_ = spare_;
    block_bytes_ = sizeof spare_;
  }

  // The records of each call, on the heap: too large for a thread's stack.
  uint8_t* block_ = nullptr;
  int32_t block_bytes_ = 0;
  uint8_t spare_[kSerialBatchRecords * kRecordBytes];  // when none can be allocated
};

inline void MakeSerialRecord(const SerialDecoderState& s, SerialBatch& batch) {
  StoreRecordValue(batch.slot(), s.current, kKindPlain);
  batch.Add();  // a refusal is kept in the batch, which then sends nothing more
}

inline void StepRecord(SerialDecoderState& s, SerialBatch& batch) {
  s.current += static_cast<uint32_t>(s.step);
  s.lastValue = s.current;
  MakeSerialRecord(s, batch);
}

// The value a mapped field records. The host may rewrite `value` in place; a
// non-zero answer steps it back and asks once more, whatever the second
// answer. Without a callback the value stands as it is. `map` is read at each
// call: the first call may have silenced it.
inline uint32_t MapAddress(const MapCall& map, uint32_t value, int32_t step) {
  if (!map) return value;
  auto* bytes = reinterpret_cast<uint8_t*>(&value);
  if (map.fn(map.context, TRACE_MAP_ADDRESS, bytes, bytes) != 0) {
    value -= static_cast<uint32_t>(step);
    if (map) map.fn(map.context, TRACE_MAP_ADDRESS, bytes, bytes);
  }
  return value;
}

inline void MappedRecord(SerialDecoderState& s, const MapCall& addressMap, SerialBatch& batch) {
  batch.DeliverDue();  // a gathering batch: what is due reaches the host before the map call
  s.current = MapAddress(addressMap, s.current, s.step);
  s.lastValue = s.current;
  MakeSerialRecord(s, batch);
}

constexpr int32_t kShortDeltaBits = 8;
constexpr int32_t kLongDeltaBits = 16;

// Short or long delta: the collected bits sit at bits 1 to `width` of
// `accumulator`, the top one the sign. `lastValue` stays as it was.
inline void ApplyDelta(SerialDecoderState& s, int32_t width, SerialBatch& batch) {
  uint32_t sign = uint32_t{1} << width;
  if ((s.accumulator & sign) != 0) s.accumulator |= ~(sign - 1);
  s.current += s.accumulator;
  MakeSerialRecord(s, batch);
}

// Returns false at the end marker: the call takes no further bit.
inline bool FinishAbsolute(SerialDecoderState& s, SerialBatch& batch) {
  if (s.accumulator == SERIAL_END_MARKER) return false;
  if (s.synced == 0 || s.accumulator != s.lastValue) {
    s.synced = 1;
    s.current = s.accumulator;
    s.lastValue = s.current;
    MakeSerialRecord(s, batch);
  }
  s.decodeState = SERIAL_STEP_SIZE;
  return true;
}

inline void BeginCollect(SerialDecoderState& s, SerialDecodeState field) {
  s.fieldBit = 1;
  s.accumulator = 0;
  s.decodeState = field;
}

inline void Collect(SerialDecoderState& s, uint32_t bit) {
  s.accumulator |= bit << s.fieldBit;
  ++s.fieldBit;
}

// Takes a bit of a delta of `width` bits; after the last one the field is done.
inline void CollectDelta(SerialDecoderState& s, uint32_t bit, int32_t width, SerialBatch& batch) {
  Collect(s, bit);
  if (s.fieldBit != width + 1) return;
  s.decodeState = SERIAL_START;
  if (s.synced != 0) ApplyDelta(s, width, batch);
}

// One step of the state table on payload bit `bit` (0 or 1). Returns false
// at the end marker.
inline bool TakeSerialBit(SerialDecoderState& s, uint32_t bit, const MapCall& addressMap,
                          SerialBatch& batch) {
  switch (s.decodeState) {
    case SERIAL_START:
      if (bit != 0) {
        s.decodeState = SERIAL_CODE_1;
      } else if (s.synced != 0) {
        StepRecord(s, batch);
      }
      return true;
    case SERIAL_CODE_1:
      if (bit != 0) {
        s.decodeState = SERIAL_CODE_11;
        return true;
      }
      s.decodeState = SERIAL_START;
      if (s.synced != 0) MappedRecord(s, addressMap, batch);
      return true;
    case SERIAL_CODE_11:
      s.decodeState = bit != 0 ? SERIAL_CODE_111 : SERIAL_CODE_110;
      return true;
    case SERIAL_CODE_110:
      BeginCollect(s, bit != 0 ? SERIAL_DELTA16 : SERIAL_DELTA8);
      return true;
    case SERIAL_CODE_111:
      if (bit != 0) {
        s.decodeState = SERIAL_START;  // filler
      } else {
        BeginCollect(s, SERIAL_ABSOLUTE);
      }
      return true;
    case SERIAL_DELTA16:
      CollectDelta(s, bit, kLongDeltaBits, batch);
      return true;
    case SERIAL_DELTA8:
      CollectDelta(s, bit, kShortDeltaBits, batch);
      return true;
    case SERIAL_ABSOLUTE:
      Collect(s, bit);
      return s.fieldBit != 32 || FinishAbsolute(s, batch);
    case SERIAL_STEP_SIZE:
      s.step = bit != 0 ? 4 : 2;
      s.decodeState = SERIAL_START;
      return true;
  }
  return true;
}

}  // namespace qv::capture

#endif  // QUORVENTAL_CAPTURE_DECODERS_SERIAL_FIELDS_H_
