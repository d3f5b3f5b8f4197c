#include "capture/packet_decoder.h"

#include "capture/record_batch.h"
#include "capture/trace_record.h"

namespace qv::capture {
namespace {

// Words of a packet that are read; all its other bytes are ignored.
constexpr int32_t kKindOffset = 8;
constexpr int32_t kValueOffset = 16;
constexpr int32_t kExtraOffset = 24;
// Only packets whose whole kind word is this make a record.
constexpr uint32_t kRecordPacketKind = 2;

}  // namespace

inline void PacketDecoder::FillSlot(const uint8_t* packet, uint8_t* slot) const {
  uint32_t value = LoadLe32(packet + kValueOffset);
  if (extended_) {
    StoreRecord(slot, value, kKindExtended, LoadLe32(packet + kExtraOffset));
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
    if (LoadLe32(packet + kKindOffset) != kRecordPacketKind) continue;
    FillSlot(packet, batch.slot());
    // A refusal drops the rest of the chunk.
    if (int32_t refusal = batch.Add(); refusal < 0) return refusal;
  }
  batch.Flush();  // a refusal of the last delivery is not reported
  return batch.result();
}

}  // namespace qv::capture
