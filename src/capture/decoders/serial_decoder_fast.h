// The serial trace-word decoder (format 1) that captures use. It makes exactly
// the records, results, writes, deliveries and address-map calls of the
// bit-by-bit SerialDecoder, and leaves the same state behind, but takes the
// fields several bits at a time: a run of step fields with one
// count-trailing-zeros, a whole delta or absolute value with one mask.
#ifndef QUORVENTAL_CAPTURE_DECODERS_SERIAL_DECODER_FAST_H_
#define QUORVENTAL_CAPTURE_DECODERS_SERIAL_DECODER_FAST_H_

#include <quorvental/types.h>

#include "capture/decoders/decoder.h"
#include "capture/decoders/serial_fields.h"

namespace qv::capture {

class FastSerialDecoder final : public SerialDecoderBase {
 public:
  explicit FastSerialDecoder(const MapCall* map) : SerialDecoderBase(map) {}
  int32_t Decode(const uint8_t* input, int32_t count, DecoderOutput& output) override;
};

}  // namespace qv::capture

#endif  // QUORVENTAL_CAPTURE_DECODERS_SERIAL_DECODER_FAST_H_
