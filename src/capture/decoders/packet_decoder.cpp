#include "capture/decoders/packet_decoder.h"

#include "capture/decoders/record_batch.h"

namespace qv::capture {

inline void PacketDecoder::FillSlot(const uint8_t* packet, uint8_t* slot) const {
  uint32_t value = LoadLe32(packet + kPacketValueOffset);
  if (extended_) {
    StoreRecord(slot, value, kKindExtended, LoadLe32(packet + kPacketExtraOffset));
  } else {
    StoreRecordValue(slot, value, kKindPlain);  // extra and reserved stay 0
  }
}

int32_t PacketDecoder::Decode(const uint8_t* input, int32_t count, DecoderOutput& output) {
  uint8_t block[kWriteBlockBytes];  // a full work buffer makes at most 53 KiB of records
  RecordBatch<kPacketBatchRecords> batch(output, block, kWriteBlockBytes);
  // Only whole packets: nothing past the bytes delivered is read.
  for (int32_t offset = 0; count - offset >= kPacketBytes; offset += kPacketBytes) {
    const uint8_t* packet = input + offset;
    if (!MakesRecord(packet)) continue;
    FillSlot(packet, batch.slot());
    // A refusal drops the rest of the chunk.
    if (int32_t refusal = batch.Add(); refusal < 0) return refusal;
  }
  batch.Flush();  // a refusal of the last delivery is not reported
  return batch.result();
}

}  // namespace qv::capture
