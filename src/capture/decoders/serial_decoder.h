// Decoder of the bit-serial trace words (format 1). Its state carries over
// from call to call, since a field may cross words and chunks; each capture
// stream owns one, so captures on different objects never share it.
#ifndef QUORVENTAL_CAPTURE_DECODERS_SERIAL_DECODER_H_
#define QUORVENTAL_CAPTURE_DECODERS_SERIAL_DECODER_H_

#include <quorvental/types.h>

#include "capture/decoders/decoder.h"
#include "capture/decoders/serial_fields.h"

namespace qv::capture {

// Whether a word began a field, and if so whether its start code pointed at
// the first field it began (as an encoder writes it) or moved the word's end.
enum class SerialWordStart { kNone, kMatched, kMoved };

// Takes the payload bits of one trace word through the state table, bit by
// bit, with the word's start code applied at its first step in SERIAL_START.
// Returns false when the end marker stopped the call. `start`, when given,
// tells how the start code met the stream.
bool DecodeSerialWord(SerialDecoderState& state, uint64_t word, const MapCall& addressMap,
                      SerialBatch& batch, SerialWordStart* start = nullptr);

class SerialDecoder final : public SerialDecoderBase {
 public:
  explicit SerialDecoder(const MapCall* map) : SerialDecoderBase(map) {}
  // `count` trace words of 8 bytes. In callback mode a refused delivery makes
  // the result that refusal; the words are still decoded, so the bit stream
  // stays in step, but nothing more goes out in that call.
  int32_t Decode(const uint8_t* input, int32_t count, DecoderOutput& output) override;
};

}  // namespace qv::capture

#endif  // QUORVENTAL_CAPTURE_DECODERS_SERIAL_DECODER_H_
