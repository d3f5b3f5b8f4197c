// Placeholder until the serial decoder is built.
#include "capture/serial_decoder.h"

namespace qv::capture {
void SerialDecoder::Reset() {}
int32_t SerialDecoder::Decode(const uint8_t*, int32_t, DecoderOutput&) { return 0; }
}  // namespace qv::capture
