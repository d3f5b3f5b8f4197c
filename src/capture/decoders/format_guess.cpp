#include "capture/decoders/format_guess.h"

#include <quorvental/types.h>

#include "capture/decoders/formats.h"
#include "capture/decoders/packet_decoder.h"
#include "capture/decoders/serial_decoder.h"
#include "capture/decoders/trace_record.h"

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

// Fewer units than these tell nothing.
constexpr uint32_t kLeastUnits = 4;

bool Reaches(const FormatFit& fit, uint32_t share) {
  return fit.units >= kLeastUnits && fit.fitting > 0 &&
         uint64_t{fit.fitting} * 100 >= uint64_t{fit.units} * share;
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
  // Until an absolute value is met, no field's value is known: nothing fits.
  if (state.synced == 0) fit.fitting = 0;
  return fit;
}

FormatFit PacketFit(const uint8_t* bytes, size_t count) {
  FormatFit fit;
  for (size_t at = 0; at + kPacketBytes <= count; at += kPacketBytes) {
    ++fit.units;
    if (MakesRecord(bytes + at)) ++fit.fitting;
  }
  return fit;
}

int32_t GuessFormat(const uint8_t* bytes, size_t count) {
  size_t formats = 0;
  const Format* table = Formats(&formats);
  for (size_t i = 0; i < formats; ++i) {
    const Format& format = table[i];
    if (format.family != format.code || format.guess.fit == nullptr) continue;
    if (Reaches(format.guess.fit(bytes, count), format.guess.share)) return format.code;
  }
  return TRACE_FORMAT_RAW;
}

}  // namespace qv::capture
