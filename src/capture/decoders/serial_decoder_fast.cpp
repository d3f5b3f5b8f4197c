#include "capture/decoders/serial_decoder_fast.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

#include "capture/decoders/serial_decoder.h"

namespace qv::capture {
namespace {

static_assert(kKindPlain == 0, "records are stored as values; the batch zeroed the kind byte");

constexpr int32_t kPrefixBits = 4;
constexpr int32_t kAbsoluteValueBits = 31;
constexpr int32_t kAbsoluteFullBit = kAbsoluteValueBits + 1;  // fieldBit once all value bits are in
constexpr int32_t kAbsoluteBits = kPrefixBits + kAbsoluteValueBits + 1;

// The fields that begin with a 1 bit, told apart by their first four bits.
enum class Field : uint8_t { kMapped, kShortDelta, kLongDelta, kAbsolute, kFiller };

constexpr uint32_t kAll = ~uint32_t{0};

// Step fields that one look-up covers before the field after them.
constexpr int32_t kShortRun = 4;

// From SERIAL_START, what the next eight bits of the stream begin with: up to
// kShortRun step fields, then the field whose prefix lies within the eight
// bits, with what that field does as masks of all ones or none, so that its
// effect is computed without branching on its kind. A field at bit 0 (a 1
// bit first) is always told.
struct RunStep {
  uint8_t zeros;    // step fields first
  uint8_t advance;  // bits of the steps and the whole field; 255 when the eight bits do not tell
  uint8_t length;   // bits of the whole field, prefix included
  Field field;
  uint8_t left;       // the number it carries is (the bits after the prefix << left) >> right,
  uint8_t right;      // arithmetic: twice the bits, sign-extended for a delta
  uint8_t fieldBit;   // fieldBit once the field is complete
  uint32_t carries;   // sets the accumulator and fieldBit
  uint32_t absolute;  // replaces the value (unless it repeats), sets lastValue and the step
  uint32_t adds;      // adds its number to the value
  uint32_t records;   // makes a record (unless an absolute value repeats)
};

constexpr RunStep FieldAt(uint32_t prefix) {
  if ((prefix & 0b11) != 0b11) return {0, 0, 2, Field::kMapped, 0, 0, 0, 0, 0, 0, kAll};
  switch (prefix >> 2 & 0b11) {
    case 0b00:  // 1 1 0 0
      return {0,
              0,
              kPrefixBits + kShortDeltaBits,
              Field::kShortDelta,
              32 - kShortDeltaBits,
              31 - kShortDeltaBits,
              kShortDeltaBits + 1,
              kAll,
              0,
              kAll,
              kAll};
    case 0b10:  // 1 1 0 1
      return {0,
              0,
              kPrefixBits + kLongDeltaBits,
              Field::kLongDelta,
              32 - kLongDeltaBits,
              31 - kLongDeltaBits,
              kLongDeltaBits + 1,
              kAll,
              0,
              kAll,
              kAll};
    case 0b01:  // 1 1 1 0
      return {0,    0,    kAbsoluteBits, Field::kAbsolute, 1, 0, kAbsoluteFullBit, kAll,
              kAll, kAll, kAll};
    default:  // 1 1 1 1
      return {0, 0, kPrefixBits, Field::kFiller, 0, 0, 0, 0, 0, 0, 0};
  }
}

constexpr std::array<RunStep, 256> MakeRunSteps() {
  std::array<RunStep, 256> steps{};
  for (uint32_t bits = 0; bits < 256; ++bits) {
    int32_t zeros = bits == 0 ? 8 : std::countr_zero(bits);
    RunStep step = zeros > kShortRun ? RunStep{} : FieldAt(bits >> zeros & 0xF);
    step.zeros = static_cast<uint8_t>(zeros);
    step.advance = zeros > kShortRun ? 255 : static_cast<uint8_t>(zeros + step.length);
    steps[bits] = step;
  }
  return steps;
}

constexpr std::array<RunStep, 256> kRunSteps = MakeRunSteps();

// The field that begins at bit 0 of `bits`, a 1 bit.
const RunStep& FieldAtStart(uint64_t bits) {
  return kRunSteps[bits & 0xFF];
}

// The first bits of each field kind that collects a number, first bit lowest.
constexpr uint64_t kShortDeltaPrefix = 0b0011;  // 1 1 0 0
constexpr uint64_t kLongDeltaPrefix = 0b1011;   // 1 1 0 1
constexpr uint64_t kAbsolutePrefix = 0b0111;    // 1 1 1 0

// The decoding steps share the state of one call in registers only when they
// are all inlined into the word loop.
#define QV_INLINE [[gnu::always_inline]] inline

// Step records stored at once; the ones past a run are overwritten later.
// Every record stored costs about a cycle, and every branch that the run's
// length decides costs a misprediction half the time; which costs more
// depends on how long the runs are. Short runs go by one look-up each and
// longer ones in blocks of kStepBlock; where runs are mostly long, each run is
// found with one count-trailing-zeros and stored in blocks of kLongStepBlock.
constexpr int32_t kStepBlock = 8;
constexpr int32_t kLongStepBlock = 16;
constexpr int32_t kStepOverrun = std::max({kStepBlock, kLongStepBlock, kShortRun});
// Slots one word may touch: a record per bit of a lengthened word, one for
// the field it finishes, and a step block's overrun.
constexpr int32_t kWordSlots = 58 + 1 + kStepOverrun;
// Records a word makes, on average over the last words, above which the runs
// count as long: about 20 in a program trace, 10 in random words.
constexpr int32_t kLongRunRecords = 17;
constexpr int32_t kDensityShift = 4;  // the average is over about 2^4 words
// Slots zeroed ahead of the words, so the batch is asked now and then only.
constexpr int32_t kCleanAhead = 8 * kWordSlots;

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

// One decoder call while synced, with the whole state in registers. A field
// that a word leaves open is kept as its bits so far (`pending`), so the next
// word finishes it as a whole field; only the step-size bit of an absolute
// value is kept apart, since the value itself takes effect when its last bit
// arrives. Converted from and to SerialDecoderState, whose meaning is the
// bit-by-bit table's, around every word that the reference steps take: words
// before the first absolute value, and words that might fill the batch.
//
// In callback mode (`Gather`) the batch holds a block of records, and the
// deliveries due go out before each address-map call, as the reference makes
// them; the slots then start afresh at the batch's front.
template <bool Gather>
class FastCall {
 public:
  FastCall(const MapCall& addressMap, SerialBatch& batch)
      : address_map_(addressMap), batch_(batch) {}

  void Load(const SerialDecoderState& s) {
    current_ = s.current;
    last_ = s.lastValue;
    step_ = static_cast<uint32_t>(s.step);
    accumulator_ = s.accumulator;
    field_bit_ = s.fieldBit;
    carrier_ = nullptr;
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
    if (carrier_ != nullptr) {
      s.accumulator = Number(*carrier_, carrier_bits_);
      s.fieldBit = carrier_->fieldBit;
    }
    s.decodeState = step_bit_pending_ ? SERIAL_STEP_SIZE : SERIAL_START;
    if (pending_bits_ > 0) StorePending(s);
  }

  // Takes words from `words[next]` on while synced and while the batch has
  // room for all that a word can make, so that it cannot fill up inside a
  // word and every delivery comes where the reference makes it. Returns the
  // index of the first word not taken; stopped() tells whether the end marker
  // ended the call.
  QV_INLINE int32_t Words(const uint8_t* words, int32_t next, int32_t count) {
    if (!synced_) return next;
    uint8_t* out = Begin();
    for (; next < count; ++next) {
      auto used = static_cast<int32_t>((out - first_) / kRecordBytes);
      uint64_t word = LoadLe64(words + static_cast<size_t>(next) * kTraceWordBytes);
      if (room_ - used < kWordSlots && room_ - used < WordSlots(word)) break;
      if (cleaned_ - used < kWordSlots) {
        cleaned_ = std::min(room_, used + kCleanAhead);
        batch_.Slots(cleaned_);
      }
      uint8_t* before = out;
      if (!Word(word, out)) break;
      auto made = static_cast<int32_t>(out - before);
      if constexpr (Gather) {
        made += shift_;
        shift_ = 0;
      }
      density_ += made - (density_ >> kDensityShift);
    }
    batch_.Add(static_cast<int32_t>((out - first_) / kRecordBytes));
    return next;
  }

  bool stopped() const { return stopped_; }

  // Slots that `word` may touch: one record for the field it finishes, one
  // for each bit its start code lets it yield after that, and a step block's
  // overrun. Near a full batch this lets most words still go the fast way.
  static int32_t WordSlots(uint64_t word) {
    int32_t startIndex = SerialStartIndex(static_cast<uint32_t>(word) & kStartCodeMask);
    return 1 + kTraceWordBits - std::min(startIndex, kTraceWordBits - 1) + kStepOverrun;
  }

  // Takes one trace word; false when the end marker stopped the call.
  QV_INLINE bool Word(uint64_t word, uint8_t*& out) {
    // The payload from bit 6, then copies of bit 63 for a word that the start
    // code lengthens.
    auto bits = static_cast<uint64_t>(static_cast<int64_t>(word) >> kFirstPayloadBit);
    int32_t taken = 0;
    if (step_bit_pending_) {
      step_ = (bits & 1) != 0 ? 4 : 2;
      step_bit_pending_ = false;
      taken = 1;
    } else if (pending_bits_ > 0) {
      // A field has at most 36 bits: the one left open ends well inside this word.
      uint64_t whole = pending_ | bits << pending_bits_;
      const RunStep& shape = FieldAtStart(whole);
      taken = shape.length - pending_bits_;
      pending_bits_ = 0;
      if (!TakeField(shape, whole, out)) return false;
    }
    // The first step in SERIAL_START: the start code sets how many steps remain.
    int32_t startIndex = SerialStartIndex(static_cast<uint32_t>(word) & kStartCodeMask);
    int32_t steps = startIndex < kTraceWordBits ? kTraceWordBits - startIndex : 1;
    return TakeRun(static_cast<uint64_t>(static_cast<int64_t>(bits) >> taken), steps, out);
  }

 private:
  // The batch's next slot, from which the words' records are counted.
  uint8_t* Begin() {
    room_ = batch_.room();
    cleaned_ = 0;
    first_ = batch_.Slots(1);
    return first_;
  }

  // Callback mode, before a call of the host: the records so far join the
  // batch and the deliveries due go out.
  void DeliverDue(uint8_t*& out) {
    batch_.Add(static_cast<int32_t>((out - first_) / kRecordBytes));
    batch_.DeliverDue();
    uint8_t* front = Begin();
    shift_ += static_cast<int32_t>(out - front);
    out = front;
  }

  // Takes `count` bits from SERIAL_START; false at the end marker.
  QV_INLINE bool TakeRun(uint64_t bits, int32_t count, uint8_t*& out) {
    constexpr int32_t kLongDensity = (kLongRunRecords * kRecordBytes) << kDensityShift;
    if (density_ > kLongDensity) return TakeLongRuns(bits, count, out);
    while (count > 0) {
      // Eight bits at a time where they hold a short run of steps and the
      // prefix of the field after it: one look-up, and nothing to branch on.
      const RunStep& next = kRunSteps[bits & 0xFF];
      if (next.advance <= count) {
        StoreShortRun(out, next.zeros);
        if (!TakeField(next, bits >> next.zeros, out)) return false;
        bits >>= next.advance;
        count -= next.advance;
        continue;
      }
      // A longer run of steps; the field after it comes next time round.
      int32_t zeros = std::min(std::countr_zero(bits), count);
      StoreSteps(out, zeros);
      bits >>= zeros;
      count -= zeros;
      if (zeros > kShortRun || count == 0) continue;
      // A field that the run's end cuts.
      return LeaveOpen(FieldAtStart(bits), bits, count, out);
    }
    return true;
  }

  // As TakeRun, for runs of steps mostly longer than kShortRun.
  QV_INLINE bool TakeLongRuns(uint64_t bits, int32_t count, uint8_t*& out) {
    while (count > 0) {
      // A run of steps, cut at the word's end, then the field after it.
      auto zeros = static_cast<int32_t>(std::countr_zero(bits | uint64_t{1} << count));
      StoreSteps<kLongStepBlock>(out, zeros);
      bits = static_cast<uint64_t>(static_cast<int64_t>(bits) >> zeros);
      count -= zeros;
      if (count == 0) return true;
      const RunStep& shape = FieldAtStart(bits);
      if (shape.length > count) return LeaveOpen(shape, bits, count, out);
      if (!TakeField(shape, bits, out)) return false;
      bits = static_cast<uint64_t>(static_cast<int64_t>(bits) >> shape.length);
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

  // `count` step records, stored `Block` at a time.
  template <int32_t Block = kStepBlock>
  QV_INLINE void StoreSteps(uint8_t*& out, int32_t count) {
    int32_t i = 0;
    do {
      for (int32_t k = 1; k <= Block; ++k) {
        StoreValue(out + (i + k - 1) * kRecordBytes,
                   current_ + step_ * static_cast<uint32_t>(i + k));
      }
      i += Block;
    } while (i < count);
    current_ += step_ * static_cast<uint32_t>(count);
    last_ = count > 0 ? current_ : last_;
    out += count * kRecordBytes;
  }

  // A whole field that begins with a 1 bit at bit 0 of `bits`. False at the
  // end marker. The fields other than mapped are chosen between rather than
  // branched on, since which one comes next is anyone's guess.
  QV_INLINE bool TakeField(const RunStep& shape, uint64_t bits, uint8_t*& out) {
    if (shape.field == Field::kMapped) {
      if constexpr (Gather) DeliverDue(out);
      current_ = MapAddress(address_map_, current_, static_cast<int32_t>(step_));
      last_ = current_;
      StoreValue(out, current_);
      out += kRecordBytes;
      return true;
    }
    uint64_t data = bits >> kPrefixBits;
    uint32_t number = Number(shape, bits);
    // Deltas lie within +-65536, so only an absolute value is the marker.
    if ((number & shape.absolute) == SERIAL_END_MARKER) {
      carrier_ = nullptr;
      accumulator_ = number;
      field_bit_ = kAbsoluteFullBit;
      return Stop();
    }
    // The accumulator and fieldBit that the last field with a number leaves
    // are worked out from it when the state is stored.
    bool carries = shape.carries != 0;
    carrier_ = carries ? &shape : carrier_;
    carrier_bits_ = carries ? bits : carrier_bits_;
    uint32_t repeat = shape.absolute & (number == last_ ? kAll : 0);
    current_ = (current_ & (~shape.absolute | repeat)) + (number & shape.adds & ~repeat);
    last_ = Choose(shape.absolute, number, last_);
    // The step-size bit follows the 31 value bits: 2 or 4.
    step_ = Choose(shape.absolute, 2 + (static_cast<uint32_t>(data >> 30) & 2), step_);
    StoreValue(out, current_);  // past the records when it makes none: overwritten later
    out += kRecordBytes & shape.records & ~repeat;
    return true;
  }

  // The number a field that begins at bit 0 of `bits` carries.
  static uint32_t Number(const RunStep& shape, uint64_t bits) {
    auto data = static_cast<uint32_t>(bits >> kPrefixBits);
    return static_cast<uint32_t>(static_cast<int32_t>(data << shape.left) >> shape.right);
  }

  // `a` where `mask` is all ones, `b` where it is none.
  static uint32_t Choose(uint32_t mask, uint32_t a, uint32_t b) { return b ^ ((a ^ b) & mask); }

  // The first `count` bits of a field that goes on in the next word. An
  // absolute value whose 31 bits are all in takes effect now, and only its
  // step-size bit waits. False at the end marker.
  QV_INLINE bool LeaveOpen(const RunStep& shape, uint64_t bits, int32_t count, uint8_t*& out) {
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
    Field field = FieldAtStart(pending_).field;
    s.decodeState = field == Field::kShortDelta  ? SERIAL_DELTA8
                    : field == Field::kLongDelta ? SERIAL_DELTA16
                                                 : SERIAL_ABSOLUTE;
    int32_t collected = pending_bits_ - kPrefixBits;
    s.fieldBit = collected + 1;
    s.accumulator = static_cast<uint32_t>((pending_ >> kPrefixBits) & LowMask(collected)) << 1;
  }

 private:
  const MapCall& address_map_;
  SerialBatch& batch_;
  uint8_t* first_ = nullptr;  // the slot of the batch's fill when counting began
  int32_t room_ = 0;          // the batch's room then
  int32_t cleaned_ = 0;       // slots from first_ known to be zero
  int32_t shift_ = 0;         // bytes the slots moved back during the word
  uint32_t current_ = 0;
  uint32_t last_ = 0;
  uint32_t step_ = 0;
  uint32_t accumulator_ = 0;
  int32_t field_bit_ = 0;
  const RunStep* carrier_ = nullptr;  // the last field with a number, if any since Load
  uint64_t carrier_bits_ = 0;
  bool synced_ = false;
  bool step_bit_pending_ = false;
  bool stopped_ = false;
  uint64_t pending_ = 0;  // bits of the field left open, first bit lowest
  int32_t pending_bits_ = 0;
  int32_t density_ = 0;  // bytes of records a word makes, times 2^kDensityShift
};

template <bool Gather>
int32_t DecodeWords(SerialDecoderState& state, const uint8_t* input, int32_t count,
                    const MapCall& addressMap, SerialBatch& batch) {
  if (!IsSerialStopped(state)) {
    FastCall<Gather> call(addressMap, batch);
    call.Load(state);
    for (int32_t k = call.Words(input, 0, count); k < count && !call.stopped();
         k = call.Words(input, k, count)) {
      // The reference steps, on the state in its own form.
      call.Store(state);
      bool going = DecodeSerialWord(
          state, LoadLe64(input + static_cast<size_t>(k) * kTraceWordBytes), addressMap, batch);
      call.Load(state);
      if (!going) break;
      ++k;
    }
    if (!IsSerialStopped(state)) call.Store(state);
    if (call.stopped()) {
      state.decodeState = SERIAL_ABSOLUTE;
      state.fieldBit = kAbsoluteFullBit;
    }
  }
  return SerialDecoderBase::Finish(batch);
}

}  // namespace

int32_t FastSerialDecoder::Decode(const uint8_t* input, int32_t count, DecoderOutput& output) {
  const bool gather = output.to_host();
  SerialBatch batch = NewBatch(output, gather);
  return gather ? DecodeWords<true>(state_, input, count, *address_map_, batch)
                : DecodeWords<false>(state_, input, count, *address_map_, batch);
}

}  // namespace qv::capture
