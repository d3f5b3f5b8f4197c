/* The C host of the C interface test, compiled as strict C99. */
#include "c_api/c_host.h"

#include <quorvental/quorvental_c.h>
#include <string.h>

/* Serves the host's data in pieces bounded by the chunk, the caller's count and what is left. It
   counts in bytes but returns units: size 10, chunk 4 and unit 2, with enough room, give 2, 2 and
   1, then TRACE_INPUT_END. */
static int32_t QUORVENTAL_C_CALL HostInput(void* context, int32_t op, int32_t count, uint8_t* data,
                                           int32_t* out) {
  QvCHost* host = (QvCHost*)context;
  int32_t bytes;
  ++host->calls;
  if (op == TRACE_IN_FORMAT) {
    *out = host->format;
    return 0;
  }
  bytes = host->size - host->served;
  if (bytes > host->chunk) bytes = host->chunk;
  if (bytes > count) bytes = count;
  if (bytes <= 0) return TRACE_INPUT_END;
  memcpy(data, host->data + host->served, (size_t)bytes);
  host->served += bytes;
  return bytes / host->unit;
}

static int32_t QUORVENTAL_C_CALL HostOutput(void* context, int32_t op, int32_t count,
                                            uint8_t* data) {
  QvCHost* host = (QvCHost*)context;
  ++host->calls;
  if (op == TRACE_OUT_END) ++host->ends;
  if (op != TRACE_OUT_DELIVER) return 0;
  /* Tested before the copy, so a delivery that would overrun the buffer is refused whole and
     leaves the bytes gathered so far as they were. */
  if (host->delivered_bytes + count > (int32_t)sizeof host->delivered) return -1;
  memcpy(host->delivered + host->delivered_bytes, data, (size_t)count);
  host->delivered_bytes += count;
  return 0;
}

static int32_t QUORVENTAL_C_CALL HostMap(void* context, int32_t op, uint8_t* a, uint8_t* b) {
  QvCHost* host = (QvCHost*)context;
  uint32_t address;
  (void)op;
  (void)b;
  ++host->calls;
  ++host->map_calls;
  /* Copied through a local because `a` is a byte pointer and need not be aligned for a uint32_t. */
  memcpy(&address, a, sizeof address);
  address += host->map_add;
  memcpy(a, &address, sizeof address);
  return 0;
}

int qv_c_host_start(int32_t handle, QvCHost* host, int to_host, int with_map) {
  /* `host` travels as the context that each callback casts back, so it must stay valid while
     callbacks can run. */
  return qv_stream_start_with_context(handle, 0, HostInput, to_host ? HostOutput : NULL,
                                      with_map ? HostMap : NULL, host);
}
