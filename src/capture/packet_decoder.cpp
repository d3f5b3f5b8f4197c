// Placeholder until the packet walk is built.
#include "capture/packet_decoder.h"

namespace qv::capture {
int32_t PacketDecoder::Decode(const uint8_t*, int32_t, DecoderOutput&) { return 0; }
}  // namespace qv::capture
