// A C++ host of Quorvental that uses every kind of callback:
//
// 1. A serial capture (format 1) into a capture file, with an address map that
//    relocates each mapped address the decoder meets.
// 2. A packet capture (format 2) whose records go to an output callback in
//    deliveries of at most five records, instead of to a file.
// 3. A ring that keeps the newest 256 of those records and calls its limit
//    callback every 100 records stored.
//
// Exits with 0 when everything came back as the callbacks saw it.
//
//   callbacks <serial trace> <packet trace>     (samples/serial.bin, samples/packet.bin)
#include <quorvental/quorvental.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

namespace {

constexpr int32_t kRecordBytes = 13;
constexpr int32_t kRecordsPerDelivery = 5;
constexpr uint32_t kRelocation = 0x40000000;
constexpr int32_t kRingRecords = 256;
constexpr int32_t kLimitThreshold = 100;
constexpr int32_t kStoreRecords = 50;

// The callbacks take no context argument, so what they share with main()
// lives here. The capture callbacks run on the capture's worker thread; main()
// reads what they wrote only once the stream is idle again.
std::vector<uint8_t> input;
size_t input_taken = 0;
int32_t input_format = TRACE_FORMAT_RAW;

std::vector<uint32_t> mapped;    // each address as the map left it
std::vector<uint8_t> delivered;  // the records of the output callback
int32_t largest_delivery = 0;    // in bytes
std::atomic<int> capacity_questions{0};
std::atomic<int> ends{0};

struct Notification {
  int32_t first, count, total;
};
std::vector<Notification> notifications;  // the ring's limit callback, on main's thread

bool Load(const char* path) {
  std::ifstream file(path, std::ios::binary);
  input.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  input_taken = 0;
  return !input.empty();
}

// Names the format, then hands over the input: for the serial format in whole
// 8-byte trace words, and the answer counts words; otherwise in bytes (whole
// 32-byte packets here).
int32_t Input(int32_t op, int32_t count, uint8_t* data, int32_t* out) {
  if (op == TRACE_IN_FORMAT) {
    *out = input_format;
    return 0;
  }
  size_t unit = input_format == TRACE_FORMAT_SERIAL ? 8 : 32;
  size_t units = (input.size() - input_taken) / unit;
  size_t room = static_cast<size_t>(count) / unit;
  if (units > room) units = room;
  if (units == 0) return TRACE_INPUT_END;
  std::memcpy(data, input.data() + input_taken, units * unit);
  input_taken += units * unit;
  bool serial = input_format == TRACE_FORMAT_SERIAL;
  return static_cast<int32_t>(serial ? units : units * unit);
}

// Called for each mapped field of the serial trace: a and b both point at the
// address about to be recorded. Rewrites it in place and accepts it.
int32_t MapAddress(int32_t op, uint8_t* a, uint8_t*) {
  if (op != TRACE_MAP_ADDRESS) return 0;
  uint32_t address;
  std::memcpy(&address, a, sizeof address);
  address += kRelocation;
  std::memcpy(a, &address, sizeof address);
  mapped.push_back(address);
  return 0;
}

int32_t Output(int32_t op, int32_t count, uint8_t* data) {
  switch (op) {
    case TRACE_OUT_CAPACITY:
      ++capacity_questions;
      return kRecordsPerDelivery * kRecordBytes;
    case TRACE_OUT_DELIVER:
      delivered.insert(delivered.end(), data, data + count);  // data lives for this call only
      if (count > largest_delivery) largest_delivery = count;
      return 0;  // accepted; a negative answer would drop the rest of the chunk
    case TRACE_OUT_END:
      ++ends;
      return 0;
    default:
      return 0;
  }
}

int32_t Limit(int32_t reason, int32_t a, int32_t b, int32_t c) {
  if (reason == TRACE_LIMIT_QUERY) return kLimitThreshold;  // c is the ring's size in bytes
  notifications.push_back(Notification{a, b, c});
  return 0;
}

bool WaitUntilIdle(ClassQuorvental& stream) {
  for (int waited = 0; waited < 30000; waited += 10) {
    int32_t state = stream.StatusInputStream(TRACE_STATUS_STATE, nullptr);
    if (state == STREAM_IDLE) return true;
    if (state < 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

uint32_t ValueOf(const uint8_t* record) {
  uint32_t value;
  std::memcpy(&value, record, sizeof value);  // little-endian, like the hosts this runs on
  return value;
}

// 1: the serial capture, with the address map.
bool SerialCapture(const char* path) {
  if (!Load(path)) return false;
  input_format = TRACE_FORMAT_SERIAL;
  ClassQuorvental stream(0, "serial.qvd", kRecordBytes, MapAddress);
  stream.SetReadPacing(TRACE_PACING_WHEN_IDLE);
  if (stream.StartInputStream(TRACE_START_NEW_FILE, Input) != 0 || !WaitUntilIdle(stream)) {
    return false;
  }
  int32_t first = 0, last = -1;
  stream.GetCurrentRange(&first, &last);
  int32_t count = last - first + 1;
  std::vector<uint8_t> records(static_cast<size_t>(count) * kRecordBytes);
  if (count == 0 || stream.GetRecords(first, count, records.data()) != 0) return false;
  // Each relocated address is the value of one record, in the order mapped.
  size_t next = 0;
  for (int32_t i = 0; i < count && next < mapped.size(); ++i) {
    if (ValueOf(&records[static_cast<size_t>(i) * kRecordBytes]) == mapped[next]) ++next;
  }
  std::printf("serial: %d records, %zu mapped addresses relocated\n", count, mapped.size());
  return !mapped.empty() && next == mapped.size();
}

// 2: the packet capture, to the output callback.
bool PacketCapture(const char* path) {
  if (!Load(path)) return false;
  input_format = TRACE_FORMAT_PACKET;
  ClassQuorvental stream(0, "unused.qvd", kRecordBytes, nullptr);  // no file is written
  stream.SetReadPacing(TRACE_PACING_WHEN_IDLE);
  if (stream.StartInputStream(TRACE_START_NEW_FILE, Input, Output) != 0 || !WaitUntilIdle(stream)) {
    return false;
  }
  std::printf("packet: %zu records delivered, at most %d bytes at a time, %d chunks, %d end\n",
              delivered.size() / kRecordBytes, largest_delivery, capacity_questions.load(),
              ends.load());
  return !delivered.empty() && delivered.size() % kRecordBytes == 0 &&
         largest_delivery <= kRecordsPerDelivery * kRecordBytes && capacity_questions > 0 &&
         ends == 1;
}

// 3: the delivered records through a ring with a limit callback.
bool RingWithLimit() {
  ClassTraceBuffer ring(0, kRingRecords * kRecordBytes, kRecordBytes, "ring.qvd");
  if (ring.LimitTrigger(TRACE_LIMIT_ON, Limit) != 0) return false;
  auto total = static_cast<int32_t>(delivered.size() / kRecordBytes);
  for (int32_t at = 0; at < total; at += kStoreRecords) {
    int32_t count = total - at < kStoreRecords ? total - at : kStoreRecords;
    if (ring.PutRecords(&delivered[static_cast<size_t>(at) * kRecordBytes], count) != 0) {
      return false;
    }
  }
  int32_t first = 0, count = 0;
  ring.GetCurrentRange(&first, &count);
  std::vector<uint8_t> newest(static_cast<size_t>(count) * kRecordBytes);
  if (ring.GetRecords(first, count, newest.data()) != 0) return false;  // oldest first
  bool kept =
      std::memcmp(newest.data(), &delivered[delivered.size() - newest.size()], newest.size()) == 0;
  if (notifications.empty()) return false;
  const Notification& last = notifications.back();
  std::printf("ring: %d records kept, %zu notifications, the last at %d records stored\n", count,
              notifications.size(), last.total);
  return kept && count == kRingRecords &&
         notifications.size() == static_cast<size_t>(total / kLimitThreshold) &&
         last.total == total / kLimitThreshold * kLimitThreshold &&
         (total % kLimitThreshold != 0 || (last.first == first && last.count == count));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: callbacks SERIAL-TRACE PACKET-TRACE\n");
    return 2;
  }
  bool ok = SerialCapture(argv[1]) && PacketCapture(argv[2]) && RingWithLimit();
  std::printf("%s\n", ok ? "all callbacks saw what came back" : "FAILED");
  return ok ? 0 : 1;
}
