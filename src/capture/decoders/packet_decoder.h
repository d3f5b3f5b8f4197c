// Decoders of the 32-byte packet formats: plain records (format 2) and
// extended records (format 3). They share one walk and differ only in how a
// record slot is filled.
#ifndef QUORVENTAL_CAPTURE_DECODERS_PACKET_DECODER_H_
#define QUORVENTAL_CAPTURE_DECODERS_PACKET_DECODER_H_

#include "capture/decoders/decoder.h"
#include "capture/decoders/trace_record.h"

namespace qv::capture {

// Records a call sends out at once at most.
constexpr int32_t kPacketBatchRecords = 16;

// A packet: 32 bytes, of which three little-endian words are read and all
// the others are ignored.
constexpr int32_t kPacketBytes = 32;
constexpr int32_t kPacketKindOffset = 8;
constexpr int32_t kPacketValueOffset = 16;
constexpr int32_t kPacketExtraOffset = 24;
// Only packets whose whole kind word is this make a record.
constexpr uint32_t kRecordPacketKind = 2;

// Whether the kPacketBytes at `packet` make a record.
inline bool MakesRecord(const uint8_t* packet) {
  return LoadLe32(packet + kPacketKindOffset) == kRecordPacketKind;
}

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

#endif  // QUORVENTAL_CAPTURE_DECODERS_PACKET_DECODER_H_
