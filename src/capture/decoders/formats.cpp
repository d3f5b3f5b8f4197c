#include "capture/decoders/formats.h"

#include <quorvental/types.h>

#include <iterator>

#include "capture/decoders/packet_decoder.h"
#include "capture/decoders/raw_decoder.h"
#include "capture/decoders/serial_decoder_fast.h"
#include "capture/decoders/serial_fields.h"
#include "capture/decoders/trace_record.h"

namespace qv::capture {
namespace {

StreamDecoder* MakeRaw(void* room, const DecoderContext&) {
  return BuildDecoder<RawDecoder>(room);
}
StreamDecoder* MakeSerial(void* room, const DecoderContext& context) {
  return BuildDecoder<FastSerialDecoder>(room, context.map);
}
StreamDecoder* MakePacket(void* room, const DecoderContext&) {
  return BuildDecoder<PacketDecoder>(room, false);
}
StreamDecoder* MakePacketExt(void* room, const DecoderContext&) {
  return BuildDecoder<PacketDecoder>(room, true);
}

// A trace of words has a start code where each field starts in about every
// word that starts one, once it met an absolute value; other bytes match by
// chance, about one word in 58. A packet trace has the record kind in one
// packet of 20 or more; other bytes almost never hold that whole word at
// every 32nd byte.
constexpr FormatGuess kSerialGuess{SerialFit, 90, false};
constexpr FormatGuess kPacketGuess{PacketFit, 5, true};
constexpr FormatGuess kNoGuess{nullptr, 0, false};

// In the order of the codes, which is the order the guess asks the rows in:
// trace words before packets, since trace words of steps alone can look like
// packets of the record kind.
constexpr Format kFormats[] = {
    {TRACE_FORMAT_RAW, "raw", 1, "byte", false, 0, TRACE_FORMAT_RAW, kNoGuess, MakeRaw},
    {TRACE_FORMAT_SERIAL, "serial", kTraceWordBytes, "trace word", true, kRecordBytes,
     TRACE_FORMAT_SERIAL, kSerialGuess, MakeSerial},
    {TRACE_FORMAT_PACKET, "packet", kPacketBytes, "packet", false, kRecordBytes,
     TRACE_FORMAT_PACKET, kPacketGuess, MakePacket},
    {TRACE_FORMAT_PACKET_EXT, "packet-ext", kPacketBytes, "packet", false, kRecordBytes,
     TRACE_FORMAT_PACKET, kPacketGuess, MakePacketExt},
};

}  // namespace

const Format* Formats(size_t* count) {
  *count = std::size(kFormats);
  return kFormats;
}

const Format& FormatOf(int32_t code) {
  for (const Format& format : kFormats) {
    if (format.code == code) return format;
  }
  return kFormats[0];
}

bool IsDecodedFormat(int32_t code) {
  return FormatOf(code).recordBytes != 0;
}

}  // namespace qv::capture
