// The smallest whole host of Quorvental: captures a file of 32-byte packets
// into run.qvd, waits for the capture to end, reads the records back and
// prints the first few. Exits with 0 when the capture made records.
//
//   minimal_host <packet trace>     (samples/packet.bin)
#include <quorvental/capture_reader.h>  // qv_record_decode
#include <quorvental/quorvental.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

// The input callback has no context argument: its source lives here.
static std::FILE* source;

// Runs on the capture's worker thread: names the format once, then fills the
// work buffer with whole packets until the file ends.
static int32_t Input(int32_t op, int32_t count, uint8_t* data, int32_t* out) {
  if (op == TRACE_IN_FORMAT) {
    *out = TRACE_FORMAT_PACKET;
    return 0;
  }
  size_t packets = std::fread(data, 32, static_cast<size_t>(count) / 32, source);
  return packets > 0 ? static_cast<int32_t>(packets * 32) : TRACE_INPUT_END;  // bytes delivered
}

int main(int argc, char** argv) {
  if (argc != 2 || (source = std::fopen(argv[1], "rb")) == nullptr) {
    std::fprintf(stderr, "usage: minimal_host PACKET-FILE\n");
    return 2;
  }
  ClassQuorvental stream(0, "run.qvd", QV_RECORD_SIZE, nullptr);
  if (stream.StartInputStream(TRACE_START_NEW_FILE, Input) != 0) return 1;
  // There is no blocking wait: poll until the worker is idle, its header final.
  while (stream.StatusInputStream(TRACE_STATUS_STATE, nullptr) != STREAM_IDLE) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::fclose(source);

  int32_t first = 0, last = -1;
  stream.GetCurrentRange(&first, &last);
  int32_t count = last - first + 1;
  if (count <= 0) return 1;
  std::vector<uint8_t> bytes(static_cast<size_t>(count) * QV_RECORD_SIZE);
  if (stream.GetRecords(first, count, bytes.data()) != 0) return 1;
  std::printf("%d records\n", count);
  for (int32_t i = 0; i < count && i < 5; ++i) {
    qv_record record;
    qv_record_decode(&bytes[static_cast<size_t>(i) * QV_RECORD_SIZE], QV_RECORD_SIZE, &record);
    std::printf("%d: value 0x%08x kind %u\n", first + i, static_cast<unsigned>(record.value),
                static_cast<unsigned>(record.kind));
  }
  return 0;
}
