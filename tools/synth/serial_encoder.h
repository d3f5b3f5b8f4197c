// Encoder of bit-serial trace words (input format 1), for tests, benchmarks
// and the synth command: a list of fields in, 64-bit trace words out.
//
// A trace word carries a start code in bits 0 to 5 and 58 payload bits in
// bits 6 to 63, taken from bit 6 up. The payload bits of consecutive words form
// one stream of fields, each a prefix code and then its bits, least
// significant first:
//
//   step         0                                   current += step
//   mapped       1 0                                 host's address map adjusts current
//   short delta  1 1 0 0, 8 bits                     current += 2 * (signed 8 bits)
//   long delta   1 1 0 1, 16 bits                    current += 2 * (signed 16 bits)
//   absolute     1 1 1 0, 31 bits, step-size bit     current = bits 1..31; step = 4 or 2
//   filler       1 1 1 1                             nothing
//
// A field may cross from one word into the next. The start code of a word is
// the payload offset of the word's first field start (0 to 35 for real fields,
// since a field has at most 36 bits), which leaves the decoder's bit stream
// untouched; a test can force any other code to see how the decoder treats a
// start code that does not match.
#ifndef QUORVENTAL_TOOLS_SYNTH_SERIAL_ENCODER_H_
#define QUORVENTAL_TOOLS_SYNTH_SERIAL_ENCODER_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace qv::synth {

constexpr int kPayloadBits = 58;
constexpr uint32_t kSerialEndMarker = 0xFF200200;

// How the payload after the last field is filled up to a whole word.
enum class SerialPadding {
  kOnes,   // fillers, then up to three 1 bits: a prefix left open at the end
  kZeros,  // step fields: each makes a record once the decoder is synced
};

class SerialEncoder {
 public:
  // Each appends one field (or `count` equal ones) to the stream.
  SerialEncoder& Step(int count = 1);
  SerialEncoder& Mapped(int count = 1);
  // `delta` is what the field adds to the value: even, -256 to 254.
  SerialEncoder& ShortDelta(int32_t delta);
  // `delta` is what the field adds to the value: even, -65536 to 65534.
  SerialEncoder& LongDelta(int32_t delta);
  // `value` is even (bit 0 is not carried); `step4` is the step-size bit:
  // true sets the step to 4, false to 2.
  SerialEncoder& Absolute(uint32_t value, bool step4 = true);
  SerialEncoder& EndMarker() { return Absolute(kSerialEndMarker); }
  SerialEncoder& Filler(int count = 1);
  // `count` (0 to 64) bits of `bits`, least significant first, uninterpreted.
  // They count as a field start at their first bit when `starts_field` is set.
  SerialEncoder& RawBits(uint64_t bits, int count, bool starts_field = false);

  // Gives word `word` the start code `code` (0 to 63) instead of its own.
  SerialEncoder& ForceStartCode(size_t word, uint8_t code);

  // Payload bits in the stream so far.
  size_t bit_count() const { return bits_.size(); }

  // The stream as whole trace words, the last one padded. A word in which no
  // field starts gets start code 0; so does one whose first start lies beyond
  // payload offset 55, which no start code can express (only raw bits make that).
  std::vector<uint64_t> Words(SerialPadding padding = SerialPadding::kOnes) const;
  // The same words as the little-endian bytes an input callback delivers.
  std::vector<uint8_t> Bytes(SerialPadding padding = SerialPadding::kOnes) const;

 private:
  void Append(uint64_t bits, int count);
  // `count` fields that are only a prefix of `length` bits.
  void AppendFields(int count, uint64_t prefix, int length);
  void BeginField() { field_starts_.push_back(bits_.size()); }
  uint8_t StartCode(size_t word, const std::vector<size_t>& starts) const;

  std::vector<bool> bits_;
  std::vector<size_t> field_starts_;  // ascending stream positions
  std::map<size_t, uint8_t> forced_codes_;
};

// Little-endian bytes of trace words.
std::vector<uint8_t> WordsToBytes(const std::vector<uint64_t>& words);

}  // namespace qv::synth

#endif  // QUORVENTAL_TOOLS_SYNTH_SERIAL_ENCODER_H_
