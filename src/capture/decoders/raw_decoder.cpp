#include "capture/decoders/raw_decoder.h"

#include <algorithm>

namespace qv::capture {

int32_t RawDecoder::Decode(const uint8_t* input, int32_t count, DecoderOutput& output) {
  if (!output.to_host()) {
    return static_cast<int32_t>(output.Write(input, static_cast<uint32_t>(count)));
  }
  int32_t capacity = output.AskCapacity();
  int32_t piece = capacity > 0 ? capacity : count;
  // The input is the capture's own work buffer; the callback type takes it writable.
  auto* data = const_cast<uint8_t*>(input);
  int32_t delivered = 0;
  while (delivered < count) {
    int32_t length = std::min(piece, count - delivered);
    int32_t answer = output.Deliver(data + delivered, length);
    if (answer < 0) return answer;
    delivered += length;
  }
  return delivered;
}

}  // namespace qv::capture
