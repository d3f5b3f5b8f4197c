#include "capture/serial_decoder_fast.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

#include "capture/serial_decoder.h"

namespace qv::capture {
namespace {

static_assert(kKindPlain == 0, "records are stored as values; the batch zeroed the kind byte");

constexpr int32_t kPrefixBits = 4;
constexpr int32_t kAbsoluteValueBits = 31;
constexpr int32_t kAbsoluteFullBit = kAbsoluteValueBits + 1;  // fieldBit once all value bits are in
constexpr int32_t kAbsoluteBits = kPrefixBits + kAbsoluteValueBits + 1;

// The fields that begin with a 1 bit, told apart by their first four bits.
enum class Field : uint8_t { kMapped, kShortDelta, kLongDelta, kAbsolute, kFiller };

// A field kind and, as masks of all ones or none, what it does, so that a
// field's effect is computed without branching on its kind.
struct FieldShape {
  Field field;
  int32_t length;     // bits of the whole field, prefix included
  int32_t width;      // bits of the number it carries (a delta or an absolute value), or 0
  uint32_t carries;   // sets the accumulator and fieldBit
  uint32_t absolute;  // replaces the value, sets lastValue and the step
  uint32_t records;   // makes a record (unless an absolute value repeats)
};

constexpr uint32_t kAll = ~uint32_t{0};

constexpr FieldShape kMapped{Field::kMapped, 2, 0, 0, 0, kAll};
constexpr FieldShape kShortDelta{
    Field::kShortDelta, kPrefixBits + kShortDeltaBits, kShortDeltaBits, kAll, 0, kAll};
constexpr FieldShape kAbsolute{
    Field::kAbsolute, kAbsoluteBits, kAbsoluteValueBits, kAll, kAll, kAll};
constexpr FieldShape kLongDelta{
    Field::kLongDelta, kPrefixBits + kLongDeltaBits, kLongDeltaBits, kAll, 0, kAll};
constexpr FieldShape kFiller{Field::kFiller, kPrefixBits, 0, 0, 0, 0};

// Indexed by the next four bits of the stream, first bit lowest; only odd
// indices (a 1 bit first) are looked up. 1 0 is mapped whatever follows.
constexpr FieldShape kFieldShapes[16] = {
    kMapped, kMapped, kMapped, kShortDelta,  // ... 1 1 0 0
    kMapped, kMapped, kMapped, kAbsolute,    // ... 1 1 1 0
    kMapped, kMapped, kMapped, kLongDelta,   // ... 1 1 0 1
    kMapped, kMapped, kMapped, kFiller,      // ... 1 1 1 1
};

// Step fields that the eight-bit look-up covers before the field after them.
constexpr int32_t kShortRun = 4;

// From SERIAL_START, what the next eight bits of the stream begin with: up to
// kShortRun step fields, then the field whose prefix lies within the eight bits.
struct RunStep {
  uint8_t zeros;    // step fields
  uint8_t advance;  // bits of the steps and the whole field; 255 when the eight bits do not tell
  uint8_t shape;    // index into kFieldShapes
};

constexpr std::array<RunStep, 256> MakeRunSteps() {
  std::array<RunStep, 256> steps{};
  for (uint32_t bits = 0; bits < 256; ++bits) {
    int32_t zeros = bits == 0 ? 8 : std::countr_zero(bits);
    if (zeros > kShortRun) {
      steps[bits] = {static_cast<uint8_t>(zeros), 255, 0};
      continue;
    }
    uint32_t shape = (bits >> zeros) & 0xF;
    steps[bits] = {static_cast<uint8_t>(zeros),
                   static_cast<uint8_t>(zeros + kFieldShapes[shape].length),
                   static_cast<uint8_t>(shape)};
  }
  return steps;
}

constexpr std::array<RunStep, 256> kRunSteps = MakeRunSteps();

// The first bits of each field kind that collects a number, first bit lowest.
constexpr uint64_t kShortDeltaPrefix = 0b0011;  // 1 1 0 0
constexpr uint64_t kLongDeltaPrefix = 0b1011;   // 1 1 0 1
constexpr uint64_t kAbsolutePrefix = 0b0111;    // 1 1 1 0

// The decoding steps share the state of one call in registers only when they
// are all inlined into the word loop.
#define QV_INLINE [[gnu::always_inline]] inline

// Step records stored at once; the ones past a run are overwritten later.
constexpr int32_t kStepBlock = 8;
// Slots one word may touch: a record per bit of a lengthened word, one for
// the field it finishes, and a step block's overrun.
constexpr int32_t kWordSlots = 58 + 1 + std::max(kStepBlock, kShortRun);

// A record's value, the kind byte left as the batch zeroed it.
inline void StoreValue(uint8_t* slot, uint32_t value) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(slot, &value, sizeof value);
  } else {
    StoreLe32(slot, value);
  }
}

uint64_t LowMask(int32_t count) {  // count below 64
  return (uint64_t{1} << count) - 1;
}

// The number a field of `width` bits carries, as the accumulator holds it once
// the field is complete: the bits from accumulator bit 1 up, sign-extended for
// a delta. An absolute value's 31 bits reach bit 31 and a width of 0 gives 0.
uint32_t FieldNumber(uint64_t bits, int32_t width) {
  uint32_t raw = static_cast<uint32_t>(bits & LowMask(width)) << 1;
  int32_t shift = 31 - width;
  return static_cast<uint32_t>(static_cast<int32_t>(raw << shift) >> shift);
}

// One decoder call while synced, with the whole state in registers. A field
// that a word leaves open is kept as its bits so far (`pending`), so the next
// word finishes it as a whole field; only the step-size bit of an absolute
// value is kept apart, since the value itself takes effect when its last bit
// arrives. Converted from and to SerialDecoderState, whose meaning is the
// bit-by-bit table's, around every word that the reference steps take: words
// before the first absolute value, and words that might fill the batch.
class FastCall {
 public:
  FastCall(AddressMapProc addressMap, SerialBatch& batch)
      : address_map_(addressMap), batch_(batch) {}

  void Load(const SerialDecoderState& s) {
    current_ = s.current;
    last_ = s.lastValue;
    step_ = static_cast<uint32_t>(s.step);
    accumulator_ = s.accumulator;
    field_bit_ = s.fieldBit;
    synced_ = s.synced != 0;
    step_bit_pending_ = s.decodeState == SERIAL_STEP_SIZE;
    LoadPending(s);
  }

  void Store(SerialDecoderState& s) const {
    s.current = current_;
    s.lastValue = last_;
    s.step = static_cast<int32_t>(step_);
    s.synced = synced_ ? 1 : 0;
    s.accumulator = accumulator_;
    s.fieldBit = field_bit_;
    s.decodeState = step_bit_pending_ ? SERIAL_STEP_SIZE : SERIAL_START;
    if (pending_bits_ > 0) StorePending(s);
  }

  // Whether Word may take the next word: synced, and the batch cannot fill up
  // within it, so every delivery comes where the reference makes it.
  bool CanTakeWord() const { return synced_ && batch_.room() >= kWordSlots; }

  // Takes one trace word; false when the end marker stopped the call.
  QV_INLINE bool Word(uint64_t word) {
    // The payload from bit 6, then copies of bit 63 for a word that the start
    // code lengthens.
    auto bits = static_cast<uint64_t>(static_cast<int64_t>(word) >> kFirstPayloadBit);
    uint8_t* const first = batch_.Slots(kWordSlots);
    uint8_t* out = first;
    bool going = true;
    int32_t taken = 0;
    if (step_bit_pending_) {
      step_ = (bits & 1) != 0 ? 4 : 2;
      step_bit_pending_ = false;
      taken = 1;
    } else if (pending_bits_ > 0) {
      // A field has at most 36 bits: the one left open ends well inside this word.
      uint64_t whole = pending_ | bits << pending_bits_;
      const FieldShape& shape = kFieldShapes[whole & 0xF];
      taken = shape.length - pending_bits_;
      pending_bits_ = 0;
      going = TakeField(shape, whole, out);
    }
    if (going) {
      // The first step in SERIAL_START: the start code sets how many steps remain.
      int32_t startIndex = SerialStartIndex(static_cast<uint32_t>(word) & kStartCodeMask);
      int32_t steps = startIndex < kTraceWordBits ? kTraceWordBits - startIndex : 1;
      going = TakeRun(static_cast<uint64_t>(static_cast<int64_t>(bits) >> taken), steps, out);
    }
    batch_.Add(static_cast<int32_t>((out - first) / kRecordBytes));
    return going;
  }

 private:
  // Takes `count` bits from SERIAL_START; false at the end marker.
  QV_INLINE bool TakeRun(uint64_t bits, int32_t count, uint8_t*& out) {
    while (count > 0) {
      // Eight bits at a time where they hold a short run of steps and the
      // prefix of the field after it: one look-up, and nothing to branch on.
      const RunStep& next = kRunSteps[bits & 0xFF];
      if (next.advance <= count) {
        StoreShortRun(out, next.zeros);
        if (!TakeField(kFieldShapes[next.shape], bits >> next.zeros, out)) return false;
        bits >>= next.advance;
        count -= next.advance;
        continue;
      }
      // A longer run of steps, or a field that the run's end cuts.
      int32_t zeros = std::min(std::countr_zero(bits), count);
      StoreSteps(out, zeros);
      bits >>= zeros;
      count -= zeros;
      if (count == 0) break;
      const FieldShape& shape = kFieldShapes[bits & 0xF];
      if (shape.length > count) return LeaveOpen(shape, bits, count, out);
      if (!TakeField(shape, bits, out)) return false;
      bits >>= shape.length;
      count -= shape.length;
    }
    return true;
  }

  // Up to kShortRun step records, stored whether or not there are that many.
  QV_INLINE void StoreShortRun(uint8_t*& out, int32_t count) {
    static_assert(kShortRun == 4);
    StoreValue(out, current_ + step_);
    StoreValue(out + kRecordBytes, current_ + 2 * step_);
    StoreValue(out + 2 * kRecordBytes, current_ + 3 * step_);
    StoreValue(out + 3 * kRecordBytes, current_ + 4 * step_);
    current_ += step_ * static_cast<uint32_t>(count);
    last_ = count > 0 ? current_ : last_;
    out += count * kRecordBytes;
  }

  // `count` step records, stored a block at a time.
  QV_INLINE void StoreSteps(uint8_t*& out, int32_t count) {
    int32_t i = 0;
    do {
      for (int32_t k = 1; k <= kStepBlock; ++k) {
        StoreValue(out + (i + k - 1) * kRecordBytes,
                   current_ + step_ * static_cast<uint32_t>(i + k));
      }
      i += kStepBlock;
    } while (i < count);
    current_ += step_ * static_cast<uint32_t>(count);
    last_ = count > 0 ? current_ : last_;
    out += count * kRecordBytes;
  }

  // A whole field that begins with a 1 bit at bit 0 of `bits`. False at the
  // end marker. The fields other than mapped are chosen between rather than
  // branched on, since which one comes next is anyone's guess.
  QV_INLINE bool TakeField(const FieldShape& shape, uint64_t bits, uint8_t*& out) {
    if (shape.field == Field::kMapped) {
      current_ = MapAddress(address_map_, current_, static_cast<int32_t>(step_));
      last_ = current_;
      StoreValue(out, current_);
      out += kRecordBytes;
      return true;
    }
    uint64_t data = bits >> kPrefixBits;
    uint32_t number = FieldNumber(data, shape.width);
    // Only an absolute value can be the marker: deltas lie within +-65536.
    if (number == SERIAL_END_MARKER) {
      accumulator_ = number;
      field_bit_ = kAbsoluteFullBit;
      return Stop();
    }
    accumulator_ = Choose(shape.carries, number, accumulator_);
    field_bit_ = static_cast<int32_t>(
        Choose(shape.carries, static_cast<uint32_t>(shape.width + 1), field_bit_));
    uint32_t repeat = shape.absolute & (number == last_ ? kAll : 0);
    uint32_t next = Choose(shape.absolute, number, current_ + number);
    current_ = Choose(repeat, current_, next);
    last_ = Choose(shape.absolute, number, last_);
    uint32_t step = ((data >> kAbsoluteValueBits) & 1) != 0 ? 4 : 2;
    step_ = Choose(shape.absolute, step, step_);
    StoreValue(out, current_);  // past the records when it makes none: overwritten later
    out += kRecordBytes & shape.records & ~repeat;
    return true;
  }

  // `a` where `mask` is all ones, `b` where it is none.
  static uint32_t Choose(uint32_t mask, uint32_t a, uint32_t b) { return b ^ ((a ^ b) & mask); }

  // The first `count` bits of a field that goes on in the next word. An
  // absolute value whose 31 bits are all in takes effect now, and only its
  // step-size bit waits. False at the end marker.
  QV_INLINE bool LeaveOpen(const FieldShape& shape, uint64_t bits, int32_t count, uint8_t*& out) {
    if (shape.field == Field::kAbsolute && count == kAbsoluteBits - 1) {
      uint32_t step = step_;
      if (!TakeField(shape, bits, out)) return false;
      step_ = step;
      step_bit_pending_ = true;
      return true;
    }
    pending_ = bits & LowMask(count);
    pending_bits_ = count;
    return true;
  }

  // The end marker: its field never finishes, and the call takes no more bits.
  bool Stop() {
    stopped_ = true;
    return false;
  }

  void LoadPending(const SerialDecoderState& s) {
    pending_bits_ = 0;
    uint64_t prefix = 0;
    switch (s.decodeState) {
      case SERIAL_CODE_1:
        pending_ = 0b1;
        pending_bits_ = 1;
        return;
      case SERIAL_CODE_11:
        pending_ = 0b11;
        pending_bits_ = 2;
        return;
      case SERIAL_CODE_110:
        pending_ = 0b011;
        pending_bits_ = 3;
        return;
      case SERIAL_CODE_111:
        pending_ = 0b111;
        pending_bits_ = 3;
        return;
      case SERIAL_DELTA8:
        prefix = kShortDeltaPrefix;
        break;
      case SERIAL_DELTA16:
        prefix = kLongDeltaPrefix;
        break;
      case SERIAL_ABSOLUTE:
        prefix = kAbsolutePrefix;
        break;
      default:
        return;
    }
    pending_bits_ = kPrefixBits + s.fieldBit - 1;
    pending_ = prefix | static_cast<uint64_t>(s.accumulator >> 1) << kPrefixBits;
  }

  // The state that the bit-by-bit table is in after the pending bits.
  void StorePending(SerialDecoderState& s) const {
    if (pending_bits_ < kPrefixBits) {
      static constexpr SerialDecodeState kAfterPrefix[] = {SERIAL_START, SERIAL_CODE_1,
                                                           SERIAL_CODE_11, SERIAL_CODE_110};
      bool third = (pending_ & 0b100) != 0;
      s.decodeState = pending_bits_ == 3 && third ? SERIAL_CODE_111 : kAfterPrefix[pending_bits_];
      return;
    }
    Field field = kFieldShapes[pending_ & 0xF].field;
    s.decodeState = field == Field::kShortDelta  ? SERIAL_DELTA8
                    : field == Field::kLongDelta ? SERIAL_DELTA16
                                                 : SERIAL_ABSOLUTE;
    int32_t collected = pending_bits_ - kPrefixBits;
    s.fieldBit = collected + 1;
    s.accumulator = static_cast<uint32_t>((pending_ >> kPrefixBits) & LowMask(collected)) << 1;
  }

 public:
  bool stopped() const { return stopped_; }

 private:
  AddressMapProc address_map_;
  SerialBatch& batch_;
  uint32_t current_ = 0;
  uint32_t last_ = 0;
  uint32_t step_ = 0;
  uint32_t accumulator_ = 0;
  int32_t field_bit_ = 0;
  bool synced_ = false;
  bool step_bit_pending_ = false;
  bool stopped_ = false;
  uint64_t pending_ = 0;  // bits of the field left open, first bit lowest
  int32_t pending_bits_ = 0;
};

}  // namespace

void FastSerialDecoder::Reset() {
  state_ = SerialDecoderState{};
}

int32_t FastSerialDecoder::Decode(const uint8_t* input, int32_t count, DecoderOutput& output) {
  SerialBatch batch(output);
  if (!IsSerialStopped(state_)) {
    FastCall call(address_map_, batch);
    call.Load(state_);
    for (int32_t k = 0; k < count; ++k) {
      uint64_t word = LoadLe64(input + static_cast<size_t>(k) * kTraceWordBytes);
      if (call.CanTakeWord()) {
        if (call.Word(word)) continue;
        break;
      }
      // The reference steps, on the state in its own form.
      call.Store(state_);
      bool going = DecodeSerialWord(state_, word, address_map_, batch);
      call.Load(state_);
      if (!going) break;
    }
    if (!IsSerialStopped(state_)) call.Store(state_);
    if (call.stopped()) {
      state_.decodeState = SERIAL_ABSOLUTE;
      state_.fieldBit = kAbsoluteFullBit;
    }
  }
  batch.Flush();
  return batch.refusal() < 0 ? batch.refusal() : batch.result();
}

}  // namespace qv::capture
