// Decoders of the 32-byte packet formats: plain records (format 2) and
// extended records (format 3). They share one walk and differ only in how a
// record slot is filled.
#ifndef QUORVENTAL_CAPTURE_PACKET_DECODER_H_
#define QUORVENTAL_CAPTURE_PACKET_DECODER_H_

#include "capture/decoder.h"

namespace qv::capture {

class PacketDecoder final : public StreamDecoder {
 public:
  explicit PacketDecoder(bool extended) : extended_(extended) {}
  void Reset() override {}
  int32_t Decode(const uint8_t* input, int32_t count, DecoderOutput& output) override;

 private:
  bool extended_;
};

}  // namespace qv::capture

#endif  // QUORVENTAL_CAPTURE_PACKET_DECODER_H_
