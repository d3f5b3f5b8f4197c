#include "capture/format_guess.h"

#include <quorvental/types.h>

#include "capture/packet_decoder.h"
#include "capture/serial_decoder.h"
#include "capture/trace_record.h"

namespace qv::capture {
namespace {

// The serial walk makes records like a capture; they go nowhere.
class DiscardingOutput final : public DecoderOutput {
 public:
  bool to_host() const override { return false; }
  uint32_t Write(const uint8_t*, uint32_t length) override { return length; }
  int32_t AskCapacity() override { return 0; }
  int32_t Deliver(uint8_t*, int32_t length) override { return length; }
};

// A stream of trace words has a start code in every word that begins a field
// where the word's first field begins; other bytes match by chance, about one
// word in 58. A packet stream has the record kind 2 in many packets; other
// bytes almost never hold that whole word at every 32nd byte.
constexpr uint32_t kLeastUnits = 4;
bool MostlyFits(const FormatFit& fit) {
  return fit.units >= kLeastUnits && fit.fitting * 10 >= fit.units * 9;
}
bool OftenFits(const FormatFit& fit) {
  return fit.units >= kLeastUnits && fit.fitting > 0 && fit.fitting * 20 >= fit.units;
}

}  // namespace

FormatFit SerialFit(const uint8_t* bytes, size_t count) {
  SerialDecoderState state;
  DiscardingOutput output;
  uint8_t block[kSerialBatchRecords * kRecordBytes];
  SerialBatch batch(output, block, sizeof block);
  const MapCall no_map{};
  FormatFit fit;
  for (size_t at = 0; at + kTraceWordBytes <= count; at += kTraceWordBytes) {
    SerialWordStart start = SerialWordStart::kNone;
    bool going = DecodeSerialWord(state, LoadLe64(bytes + at), no_map, batch, &start);
    // A word inside one long field starts none: it tells nothing.
    if (start != SerialWordStart::kNone) ++fit.units;
    if (start == SerialWordStart::kMatched) ++fit.fitting;
    if (!going) break;
  }
  fit.synced = state.synced != 0;
  return fit;
}

FormatFit PacketFit(const uint8_t* bytes, size_t count) {
  FormatFit fit;
  for (size_t at = 0; at + kPacketBytes <= count; at += kPacketBytes) {
    ++fit.units;
    if (LoadLe32(bytes + at + 8) == 2) ++fit.fitting;
  }
  return fit;
}

int32_t GuessFormat(const uint8_t* bytes, size_t count) {
  FormatFit serial = SerialFit(bytes, count);
  if (serial.synced && MostlyFits(serial)) return TRACE_FORMAT_SERIAL;
  if (OftenFits(PacketFit(bytes, count))) return TRACE_FORMAT_PACKET;
  return TRACE_FORMAT_RAW;
}

}  // namespace qv::capture
