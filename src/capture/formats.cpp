#include "capture/formats.h"

#include <quorvental/types.h>

#include <iterator>

#include "capture/packet_decoder.h"
#include "capture/raw_decoder.h"
#include "capture/serial_decoder_fast.h"
#include "capture/serial_fields.h"
#include "capture/trace_record.h"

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

constexpr Format kFormats[] = {
    {TRACE_FORMAT_RAW, "raw", 1, false, 0, MakeRaw},
    {TRACE_FORMAT_SERIAL, "serial", kTraceWordBytes, true, kRecordBytes, MakeSerial},
    {TRACE_FORMAT_PACKET, "packet", kPacketBytes, false, kRecordBytes, MakePacket},
    {TRACE_FORMAT_PACKET_EXT, "packet-ext", kPacketBytes, false, kRecordBytes, MakePacketExt},
};

}  // namespace

const Format* Formats(size_t* count) {
  *count = std::size(kFormats);
  return kFormats;
}

// A code that matches no row falls through to row 0, so the raw entry must stay first.
const Format& FormatOf(int32_t code) {
  for (const Format& format : kFormats) {
    if (format.code == code) return format;
  }
  return kFormats[0];
}

// An unknown code gets the raw row, whose recordBytes of 0 makes this false.
bool IsDecodedFormat(int32_t code) {
  return FormatOf(code).recordBytes != 0;
}

}  // namespace qv::capture
