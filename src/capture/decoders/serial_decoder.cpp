#include "capture/decoders/serial_decoder.h"

#include <cstddef>

namespace qv::capture {

bool DecodeSerialWord(SerialDecoderState& state, uint64_t word, const MapCall& addressMap,
                      SerialBatch& batch, SerialWordStart* start) {
  const int32_t startIndex = SerialStartIndex(static_cast<uint32_t>(word) & kStartCodeMask);
  bool startPending = true;
  int32_t nextBit = kFirstPayloadBit;
  // `wordBit` counts the word's steps; the start code moves it once, at the
  // first step that begins a field, which lengthens or shortens the word when
  // the code does not match. Bits past bit 63 repeat bit 63.
  for (int32_t wordBit = kFirstPayloadBit; wordBit < kTraceWordBits; ++wordBit) {
    if (state.decodeState == SERIAL_START && startPending) {
      if (start != nullptr) {
        *start = wordBit == startIndex ? SerialWordStart::kMatched : SerialWordStart::kMoved;
      }
      wordBit = startIndex;
      startPending = false;
    }
    uint32_t bit = static_cast<uint32_t>(word >> nextBit) & 1;
    if (nextBit < kTraceWordBits - 1) ++nextBit;
    if (!TakeSerialBit(state, bit, addressMap, batch)) return false;
  }
  return true;
}

int32_t SerialDecoder::Decode(const uint8_t* input, int32_t count, DecoderOutput& output) {
  SerialBatch batch = NewBatch(output);
  if (!IsSerialStopped(state_)) {
    for (int32_t k = 0; k < count; ++k) {
      uint64_t word = LoadLe64(input + static_cast<size_t>(k) * kTraceWordBytes);
      if (!DecodeSerialWord(state_, word, *address_map_, batch)) break;
    }
  }
  return Finish(batch);
}

}  // namespace qv::capture
