/* A capture host written in C: its callbacks find their state through the
 * context pointer of qv_stream_start_with_context, with no globals. */
#ifndef QUORVENTAL_TESTS_C_API_C_HOST_H_
#define QUORVENTAL_TESTS_C_API_C_HOST_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QvCHost {
  /* the input: `size` bytes of format `format`, served in reads of `chunk` */
  const uint8_t* data;
  int32_t size;
  int32_t chunk;
  int32_t format;
  int32_t unit; /* bytes per unit of the read results: 8 for format 1, else 1 */
  int32_t served;
  /* what the callbacks saw */
  uint8_t delivered[4096];
  int32_t delivered_bytes;
  int32_t ends;
  int32_t map_calls;
  uint32_t map_add; /* added to every address the map sees */
  int32_t calls;
} QvCHost;

/* Starts a capture on `handle` with the C host's callbacks and `host` as
 * context; the output and the map callback only when asked for. */
int qv_c_host_start(int32_t handle, QvCHost* host, int to_host, int with_map);

#ifdef __cplusplus
}
#endif

#endif /* QUORVENTAL_TESTS_C_API_C_HOST_H_ */
