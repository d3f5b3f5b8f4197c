// The pass-through decoder of every format but 1, 2 and 3: the bytes of a
// chunk go out unchanged.
#ifndef QUORVENTAL_CAPTURE_DECODERS_RAW_DECODER_H_
#define QUORVENTAL_CAPTURE_DECODERS_RAW_DECODER_H_

#include "capture/decoders/decoder.h"

namespace qv::capture {

// File mode: one write per chunk; returns the bytes that reached the file.
// Callback mode: asks the capacity once per chunk and delivers the chunk in
// pieces of at most that many bytes (the whole chunk when the answer is 0 or
// negative); a refused piece drops the rest of the chunk, and the result is
// the host's refusal.
class RawDecoder final : public StreamDecoder {
 public:
  void Reset() override {}
  int32_t Decode(const uint8_t* input, int32_t count, DecoderOutput& output) override;
};

}  // namespace qv::capture

#endif  // QUORVENTAL_CAPTURE_DECODERS_RAW_DECODER_H_
