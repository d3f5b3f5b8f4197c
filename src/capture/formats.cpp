/*
 * One constant table ties each format code to its sizes and to a small accessor that picks the
 * matching decoder out of whichever stream is passed in, so the table holds no per-stream state.
 */
#include "capture/formats.h"

#include <quorvental/types.h>

#include <iterator>

#include "capture/packet_decoder.h"
#include "capture/serial_fields.h"
#include "capture/stream_impl.h"
#include "capture/trace_record.h"

namespace qv::capture {
namespace {

StreamDecoder& Raw(TraceStreamImpl& stream) {
  return stream.rawDecoder;
}
StreamDecoder& Serial(TraceStreamImpl& stream) {
  return stream.serialDecoder;
}
StreamDecoder& Packet(TraceStreamImpl& stream) {
  return stream.packetDecoder;
}
StreamDecoder& PacketExt(TraceStreamImpl& stream) {
  return stream.packetExtDecoder;
}

constexpr Format kFormats[] = {
    {TRACE_FORMAT_RAW, "raw", 1, false, 0, Raw},
    {TRACE_FORMAT_SERIAL, "serial", kTraceWordBytes, true, kRecordBytes, Serial},
    {TRACE_FORMAT_PACKET, "packet", kPacketBytes, false, kRecordBytes, Packet},
    {TRACE_FORMAT_PACKET_EXT, "packet-ext", kPacketBytes, false, kRecordBytes, PacketExt},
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
