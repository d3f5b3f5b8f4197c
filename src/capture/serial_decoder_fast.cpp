#include "capture/serial_decoder_fast.h"

#include <algorithm>
#include <bit>
#include <cstddef>

namespace qv::capture {
namespace {

constexpr int32_t kPayloadBits = kTraceWordBits - kFirstPayloadBit;
constexpr int32_t kPrefixBits = 4;
constexpr int32_t kAbsoluteValueBits = 31;
constexpr int32_t kAbsoluteFullBit = kAbsoluteValueBits + 1;  // fieldBit once all value bits are in

// The fields that begin with a 1 bit, told apart by their first four bits.
enum class Field : uint8_t { kMapped, kShortDelta, kLongDelta, kAbsolute, kFiller };

struct FieldShape {
  Field field;
  int32_t length;  // bits of the whole field, prefix included
};

// Indexed by the next four bits of the stream, first bit lowest; only odd
// indices (a 1 bit first) are looked up. 1 0 is mapped whatever follows.
constexpr FieldShape kFieldShapes[16] = {
    {Field::kMapped, 2}, {Field::kMapped, 2},
    {Field::kMapped, 2}, {Field::kShortDelta, kPrefixBits + kShortDeltaBits},  // 1 1 0 0
    {Field::kMapped, 2}, {Field::kMapped, 2},
    {Field::kMapped, 2}, {Field::kAbsolute, kPrefixBits + kAbsoluteValueBits + 1},  // 1 1 1 0
    {Field::kMapped, 2}, {Field::kMapped, 2},
    {Field::kMapped, 2}, {Field::kLongDelta, kPrefixBits + kLongDeltaBits},  // 1 1 0 1
    {Field::kMapped, 2}, {Field::kMapped, 2},
    {Field::kMapped, 2}, {Field::kFiller, kPrefixBits},  // 1 1 1 1
};

// The low `count` bits, count below 32.
uint32_t LowBits(uint64_t bits, int32_t count) {
  return static_cast<uint32_t>(bits) & ((uint32_t{1} << count) - 1);
}

// The steps of one trace word, several bits at a time. `bits` always holds the
// stream from the next bit to be taken, lowest first.
class WordDecoder {
 public:
  WordDecoder(SerialDecoderState& state, AddressMapProc addressMap, SerialBatch& batch)
      : s_(state), address_map_(addressMap), batch_(batch) {}

  // Returns false when the end marker stopped the call.
  bool Word(uint64_t word) {
    // The payload from bit 6, then copies of bit 63 for a word that the start
    // code lengthens.
    auto bits = static_cast<uint64_t>(static_cast<int64_t>(word) >> kFirstPayloadBit);
    int32_t taken = 0;
    if (s_.decodeState != SERIAL_START) {
      // A field has at most 36 bits, so one begun in an earlier word ends
      // well inside this one.
      taken = TakeOpenField(bits, kPayloadBits);
      if (taken < 0) return false;
    }
    // The first step in SERIAL_START: the start code sets how many steps remain.
    int32_t startIndex = SerialStartIndex(static_cast<uint32_t>(word) & kStartCodeMask);
    int32_t steps = startIndex < kTraceWordBits ? kTraceWordBits - startIndex : 1;
    return TakeRun(static_cast<uint64_t>(static_cast<int64_t>(bits) >> taken), steps);
  }

 private:
  // Takes `count` bits, whatever field they begin or end. False at the end marker.
  bool TakeRun(uint64_t bits, int32_t count) {
    while (count > 0) {
      int32_t taken =
          s_.decodeState == SERIAL_START ? TakeFields(bits, count) : TakeOpenField(bits, count);
      if (taken < 0) return false;
      bits >>= taken;
      count -= taken;
    }
    return true;
  }

  // From SERIAL_START: a run of step fields, then one field that begins with
  // a 1 bit. A field that does not end within `count` bits is left open in
  // SERIAL_CODE_1 after its first bit. Returns bits taken, or -1.
  int32_t TakeFields(uint64_t bits, int32_t count) {
    int32_t zeros = std::min(std::countr_zero(bits), count);
    if (zeros > 0) {
      if (s_.synced != 0) Steps(zeros);
      return zeros;
    }
    const FieldShape& shape = kFieldShapes[bits & 0xF];
    if (shape.length > count) {
      s_.decodeState = SERIAL_CODE_1;
      return 1;
    }
    return TakeField(shape.field, bits) ? shape.length : -1;
  }

  // A whole field that begins at bit 0 of `bits`; false at the end marker. The
  // state is left as the bit-by-bit table leaves it.
  bool TakeField(Field field, uint64_t bits) {
    switch (field) {
      case Field::kMapped:
        if (s_.synced != 0) MappedRecord(s_, address_map_, batch_);
        return true;
      case Field::kShortDelta:
        TakeDelta(bits, kShortDeltaBits);
        return true;
      case Field::kLongDelta:
        TakeDelta(bits, kLongDeltaBits);
        return true;
      case Field::kAbsolute:
        s_.accumulator = LowBits(bits >> kPrefixBits, kAbsoluteValueBits) << 1;
        s_.fieldBit = kAbsoluteFullBit;
        s_.decodeState = SERIAL_ABSOLUTE;
        if (!FinishAbsolute(s_, batch_)) return false;
        TakeSerialBit(s_, static_cast<uint32_t>(bits >> (kPrefixBits + kAbsoluteValueBits)) & 1,
                      address_map_, batch_);
        return true;
      case Field::kFiller:
        return true;
    }
    return true;
  }

  void TakeDelta(uint64_t bits, int32_t width) {
    s_.accumulator = LowBits(bits >> kPrefixBits, width) << 1;
    s_.fieldBit = width + 1;
    if (s_.synced != 0) ApplyDelta(s_, width, batch_);
  }

  void Steps(int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
      s_.current += static_cast<uint32_t>(s_.step);
      MakeSerialRecord(s_, batch_);
    }
    s_.lastValue = s_.current;
  }

  // Takes bits of a field begun earlier (any state but SERIAL_START) until it
  // ends or `count` bits are taken. Returns bits taken, or -1 at the end marker.
  int32_t TakeOpenField(uint64_t bits, int32_t count) {
    int32_t taken = 0;
    while (taken < count && s_.decodeState != SERIAL_START) {
      switch (s_.decodeState) {
        case SERIAL_DELTA8:
          taken += CollectDeltaBits(bits >> taken, count - taken, kShortDeltaBits);
          break;
        case SERIAL_DELTA16:
          taken += CollectDeltaBits(bits >> taken, count - taken, kLongDeltaBits);
          break;
        case SERIAL_ABSOLUTE:
          taken +=
              CollectBits(bits >> taken, std::min(kAbsoluteFullBit - s_.fieldBit, count - taken));
          if (s_.fieldBit == kAbsoluteFullBit && !FinishAbsolute(s_, batch_)) return -1;
          break;
        default:  // a prefix bit or the step-size bit
          TakeSerialBit(s_, static_cast<uint32_t>(bits >> taken) & 1, address_map_, batch_);
          ++taken;
          break;
      }
    }
    return taken;
  }

  int32_t CollectDeltaBits(uint64_t bits, int32_t count, int32_t width) {
    int32_t taken = CollectBits(bits, std::min(width + 1 - s_.fieldBit, count));
    if (s_.fieldBit == width + 1) {
      s_.decodeState = SERIAL_START;
      if (s_.synced != 0) ApplyDelta(s_, width, batch_);
    }
    return taken;
  }

  int32_t CollectBits(uint64_t bits, int32_t count) {
    s_.accumulator |= LowBits(bits, count) << s_.fieldBit;
    s_.fieldBit += count;
    return count;
  }

  SerialDecoderState& s_;
  AddressMapProc address_map_;
  SerialBatch& batch_;
};

}  // namespace

void FastSerialDecoder::Reset() {
  state_ = SerialDecoderState{};
}

int32_t FastSerialDecoder::Decode(const uint8_t* input, int32_t count, DecoderOutput& output) {
  SerialBatch batch(output);
  if (!IsSerialStopped(state_)) {
    WordDecoder words(state_, address_map_, batch);
    for (int32_t k = 0; k < count; ++k) {
      if (!words.Word(LoadLe64(input + static_cast<size_t>(k) * kTraceWordBytes))) break;
    }
  }
  batch.Flush();
  return batch.refusal() < 0 ? batch.refusal() : batch.result();
}

}  // namespace qv::capture
