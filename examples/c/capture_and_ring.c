/* A C host of Quorvental: captures a raw sample file into a capture file, reads
 * the records back, stores them in a ring that holds only the newest eight and
 * reads the ring back. Exits with 0 when every record came back as captured.
 *
 *   capture_and_ring <sample file>
 */
#if defined(_WIN32)
#include <windows.h>
#else
#define _POSIX_C_SOURCE 199309L
#include <time.h>
#endif

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <quorvental/quorvental_c.h>

enum { kRecordSize = 16, kRingRecords = 8, kMaxSample = 65536 };

/* The input callback has no context argument, so the sample it delivers lives here. */
static uint8_t sample[kMaxSample];
static int32_t sample_length;
static int32_t delivered;

static void SleepMs(unsigned ms) {
#if defined(_WIN32)
  Sleep(ms);
#else
  struct timespec pause;
  pause.tv_sec = ms / 1000;
  pause.tv_nsec = (long)(ms % 1000) * 1000000L;
  nanosleep(&pause, NULL);
#endif
}

/* Runs on the capture's worker thread: says the format, then hands the sample
 * over in pieces of at most `count` bytes, then ends the stream. */
static int32_t DeliverSample(int32_t op, int32_t count, uint8_t* data, int32_t* out) {
  int32_t piece;
  if (op == TRACE_IN_FORMAT) {
    *out = TRACE_FORMAT_RAW;
    return 0;
  }
  piece = sample_length - delivered;
  if (piece == 0) return TRACE_INPUT_END;
  if (piece > count) piece = count;
  memcpy(data, sample + delivered, (size_t)piece);
  delivered += piece;
  return piece;
}

static int LoadSample(const char* path) {
  FILE* file = fopen(path, "rb");
  if (file == NULL) return 0;
  sample_length = (int32_t)fread(sample, 1, sizeof sample, file);
  fclose(file);
  return sample_length > 0 && sample_length % kRecordSize == 0;
}

static int Fail(const char* what, int result) {
  fprintf(stderr, "capture_and_ring: %s (result %d)\n", what, result);
  return 1;
}

/* Captures the sample and checks that the capture file holds it record for record. */
static int Capture(uint8_t* records, int32_t* record_count) {
  int32_t first = 0, last = 0, waited = 0;
  int result;
  int32_t stream = qv_stream_create(0, "capture_and_ring.qvd", kRecordSize, NULL);
  if (stream < 0) return Fail("cannot create the stream", stream);
  result = qv_stream_start_input_stream(stream, TRACE_START_NEW_FILE, DeliverSample, NULL);
  if (result != 0) return Fail("cannot start the capture", result);
  while (qv_stream_status_input_stream(stream, TRACE_STATUS_STATE, NULL) != STREAM_IDLE) {
    if (++waited > 500) return Fail("the capture does not end", 0);
    SleepMs(20);
  }
  qv_stream_get_current_range(stream, &first, &last);
  *record_count = last - first + 1;
  printf("captured records %d to %d\n", (int)first, (int)last);
  if (*record_count * kRecordSize != sample_length) return Fail("wrong record range", last);
  result = qv_stream_get_records(stream, first, *record_count, records);
  if (result != 0) return Fail("cannot read the records", result);
  qv_stream_destroy(stream); /* the capture file stays */
  if (memcmp(records, sample, (size_t)sample_length) != 0) return Fail("records differ", 0);
  return 0;
}

/* Stores every record in a ring of eight and checks that it keeps the newest eight. */
static int Ring(const uint8_t* records, int32_t record_count) {
  uint8_t newest[kRingRecords * kRecordSize];
  int32_t first = 0, count = 0;
  uint32_t total = 0;
  int result;
  int32_t ring = qv_buffer_create(0, kRingRecords * kRecordSize, kRecordSize, NULL);
  if (ring < 0) return Fail("cannot create the ring", ring);
  result = qv_buffer_put_records(ring, records, record_count);
  if (result != 0) return Fail("cannot store the records", result);
  qv_buffer_get_total_range(ring, &first, &count, &total);
  printf("ring holds %d of %u records from slot %d, wrapped %d times\n", (int)count,
         (unsigned)total, (int)first, qv_buffer_get_wrap_count(ring));
  if (count != kRingRecords) return Fail("the ring is not full", count);
  result = qv_buffer_get_records(ring, first, count, newest);
  if (result != 0) return Fail("cannot read the ring", result);
  qv_buffer_destroy(ring); /* deletes its work file */
  if (memcmp(newest, records + (record_count - kRingRecords) * kRecordSize, sizeof newest) != 0) {
    return Fail("the ring does not hold the newest records", 0);
  }
  return 0;
}

int main(int argc, char** argv) {
  static uint8_t records[kMaxSample];
  int32_t record_count = 0;
  char version[38];
  if (argc != 2 || !LoadSample(argv[1])) {
    fprintf(stderr, "usage: capture_and_ring <sample file of whole %d-byte records>\n",
            kRecordSize);
    return 2;
  }
  qv_stream_get_version(-1, version);
  printf("%s\n", version);
  if (Capture(records, &record_count) != 0) return 1;
  if (Ring(records, record_count) != 0) return 1;
  printf("C interface: capture and ring OK\n");
  return 0;
}
