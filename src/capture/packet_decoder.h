// Decoders of the 32-byte packet formats: plain records (format 2) and
// extended records (format 3). They share one walk and differ only in how a
// record slot is filled.
#ifndef QUORVENTAL_CAPTURE_PACKET_DECODER_H_
#define QUORVENTAL_CAPTURE_PACKET_DECODER_H_

#include "capture/decoder.h"

namespace qv::capture {

// Records a call sends out at once at most.
constexpr int32_t kPacketBatchRecords = 16;
constexpr int32_t kPacketBytes = 32;

class PacketDecoder final : public StreamDecoder {
 public:
  explicit PacketDecoder(bool extended) : extended_(extended) {}
  // Keeps nothing from one chunk to the next: a packet cut by the end of a
  // chunk is skipped, never joined with the next chunk.
  void Reset() override {}
  int32_t Decode(const uint8_t* input, int32_t count, DecoderOutput& output) override;

 private:
  void FillSlot(const uint8_t* packet, uint8_t* slot) const;

  bool extended_;
};

}  // namespace qv::capture

#endif  // QUORVENTAL_CAPTURE_PACKET_DECODER_H_
