/*
 * Collects fields as a growing list of bits and packs them into 64-bit words on request. A field
 * method notes the position where its field begins, then appends the prefix and any value bits.
 * Words pads the stream, cuts it into pieces of 58 bits and has StartCode derive the low six bits
 * of each word from the noted positions, unless a code was forced.
 */
#include "synth/serial_encoder.h"

#include <algorithm>

namespace qv::synth {
namespace {

// Prefix codes as they arrive, first bit in bit 0.
constexpr uint64_t kMappedPrefix = 0b01;        // 1 0
constexpr uint64_t kShortDeltaPrefix = 0b0011;  // 1 1 0 0
constexpr uint64_t kLongDeltaPrefix = 0b1011;   // 1 1 0 1
constexpr uint64_t kAbsolutePrefix = 0b0111;    // 1 1 1 0
constexpr uint64_t kFillerPrefix = 0b1111;      // 1 1 1 1

// Start codes 56 to 63 do not stand for their own offset.
constexpr uint8_t kLastPlainStartCode = 55;

}  // namespace

void SerialEncoder::Append(uint64_t bits, int count) {
  // `count` may be at most 64, since a shift by 64 or more is undefined.
  for (int i = 0; i < count; ++i) bits_.push_back(((bits >> i) & 1) != 0);
}

void SerialEncoder::AppendFields(int count, uint64_t prefix, int length) {
  for (int i = 0; i < count; ++i) {
    // Has to come before the bits are appended, as it takes the current length as the start.
    BeginField();
    Append(prefix, length);
  }
}

SerialEncoder& SerialEncoder::Step(int count) {
  AppendFields(count, 0, 1);
  return *this;
}

SerialEncoder& SerialEncoder::Mapped(int count) {
  AppendFields(count, kMappedPrefix, 2);
  return *this;
}

SerialEncoder& SerialEncoder::ShortDelta(int32_t delta) {
  BeginField();
  Append(kShortDeltaPrefix, 4);
  // The shift drops the zero bit of an even delta, and the low 8 bits of the rest go out: -4 gives
  // 0x7FFFFFFE, sent as 0xFE, which is -2 in 8 signed bits. Out of range, 256 would be sent as
  // 0x80 and read as -256.
  Append(static_cast<uint64_t>(static_cast<uint32_t>(delta) >> 1), 8);
  return *this;
}

SerialEncoder& SerialEncoder::LongDelta(int32_t delta) {
  BeginField();
  Append(kLongDeltaPrefix, 4);
  Append(static_cast<uint64_t>(static_cast<uint32_t>(delta) >> 1), 16);
  return *this;
}

SerialEncoder& SerialEncoder::Absolute(uint32_t value, bool step4) {
  BeginField();
  Append(kAbsolutePrefix, 4);
  Append(value >> 1, 31);
  Append(step4 ? 1 : 0, 1);
  return *this;
}

SerialEncoder& SerialEncoder::Filler(int count) {
  AppendFields(count, kFillerPrefix, 4);
  return *this;
}

SerialEncoder& SerialEncoder::RawBits(uint64_t bits, int count, bool starts_field) {
  if (starts_field) BeginField();
  Append(bits, std::clamp(count, 0, 64));
  return *this;
}

SerialEncoder& SerialEncoder::ForceStartCode(size_t word, uint8_t code) {
  forced_codes_[word] = code & 0x3F;
  return *this;
}

uint8_t SerialEncoder::StartCode(size_t word, const std::vector<size_t>& starts) const {
  auto forced = forced_codes_.find(word);
  if (forced != forced_codes_.end()) return forced->second;
  size_t word_begin = word * kPayloadBits;
  // The binary search relies on ascending starts. With word 1 beginning at 58, a first start at 68
  // gives code 10; a start in a later word is at least 58 away and gives 0.
  auto first = std::lower_bound(starts.begin(), starts.end(), word_begin);
  if (first == starts.end()) return 0;
  size_t offset = *first - word_begin;
  return offset <= kLastPlainStartCode ? static_cast<uint8_t>(offset) : 0;
}

std::vector<uint64_t> SerialEncoder::Words(SerialPadding padding) const {
  // Pad a copy, so the stream can grow after a look at its words.
  SerialEncoder padded = *this;
  size_t tail = padded.bits_.size() % kPayloadBits;
  size_t missing = tail == 0 ? 0 : kPayloadBits - tail;
  if (padding == SerialPadding::kZeros) {
    padded.Step(static_cast<int>(missing));
  } else {
    // A filler is 4 bits long, so a stream of 1 bit, with 57 missing, gets 14 fillers and a single
    // 1 bit.
    padded.Filler(static_cast<int>(missing / 4));
    padded.RawBits(~uint64_t{0}, static_cast<int>(missing % 4), true);
  }

  std::vector<uint64_t> words(padded.bits_.size() / kPayloadBits);
  for (size_t w = 0; w < words.size(); ++w) {
    // Uses the padded copy's starts, so a padding field can set the code of the last word.
    uint64_t word = padded.StartCode(w, padded.field_starts_);
    for (int b = 0; b < kPayloadBits; ++b) {
      if (padded.bits_[w * kPayloadBits + b]) word |= uint64_t{1} << (6 + b);
    }
    words[w] = word;
  }
  return words;
}

std::vector<uint8_t> SerialEncoder::Bytes(SerialPadding padding) const {
  return WordsToBytes(Words(padding));
}

std::vector<uint8_t> WordsToBytes(const std::vector<uint64_t>& words) {
  std::vector<uint8_t> bytes;
  bytes.reserve(words.size() * 8);
  for (uint64_t word : words) {
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(word >> (8 * i)));
  }
  return bytes;
}

}  // namespace qv::synth
