// A capture file of arbitrary bytes (a corrupt header, an absurd record size or
// length, a file shorter than its header claims) read back through
// GetCurrentRange and GetRecords with arbitrary ranges, and sometimes a raw
// capture appended to it first (refused when the file is not a capture file
// or holds records of another size).
//
// Every answer is a result code. GetRecords writes nothing outside the
// count x the stream's own record size bytes it was given (guard bytes around
// them stay intact), touches none of them when it refuses the range, reads only
// whole records of its own size behind a capture's header, and on success
// hands back exactly the file's bytes. Requests whose buffer would pass a few
// MiB are not made: the host is the one who promises that room.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <quorvental/quorvental.h>

#include "capture_bytes.h"
#include "check.h"
#include "support/seams.h"

namespace {

std::string capture_path;

// The header words as the stream holds them after loading the file: the
// file's leading bytes (up to 32) over what the stream held before.
struct Header {
  std::vector<uint8_t> bytes;

  explicit Header(uint32_t recordSize) : bytes(kHeaderBytes, 0) {
    Put(8, recordSize);
    Put(20, 0xFFFFFFFF);  // last -1
    Put(28, kHeaderMarker);
  }
  void Put(size_t at, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
  }
  void Load(const std::vector<uint8_t>& file) {
    std::copy_n(file.begin(), std::min<size_t>(file.size(), kHeaderBytes), bytes.begin());
  }
  uint32_t recordSize() const { return Le32(bytes, 8); }
  int32_t first() const { return static_cast<int32_t>(Le32(bytes, 16)); }
  int32_t last() const { return static_cast<int32_t>(Le32(bytes, 20)); }
};

std::vector<uint8_t> ReadFile() {
  std::ifstream in(capture_path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::vector<uint8_t>& bytes) {
  std::ofstream out(capture_path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

void CheckRange(ClassQuorvental& stream, const Header& header) {
  int32_t first = 7, last = 7;
  Check(stream.GetCurrentRange(&first, &last) == 0);
  Check(first == header.first() && last == header.last());
}

// Whole records of `size` bytes behind a capture's header; none in a file
// that holds no capture's header.
uint64_t WholeRecords(const std::vector<uint8_t>& file, uint32_t size) {
  bool capture_file = file.size() >= kHeaderBytes && Le32(file, 28) == kHeaderMarker;
  return capture_file && size != 0 ? (file.size() - kHeaderBytes) / size : 0;
}

// The host sizes the buffer by the stream's own record size, and only records
// of that size that lie whole on file are read.
void CheckGetRecords(ClassQuorvental& stream, uint32_t ownSize, const Header& header,
                     const std::vector<uint8_t>& file, int32_t start, int32_t count) {
  int64_t end = int64_t{start} + count - 1;
  bool in_range = count >= 0 && start >= header.first() && end <= header.last();
  uint64_t bytes = in_range ? static_cast<uint64_t>(count) * ownSize : 0;
  if (bytes > kMaxBufferBytes) return;
  std::vector<uint8_t> block(kGuardBytes + bytes + kGuardBytes, kGuard);
  uint8_t* buffer = block.data() + kGuardBytes;
  int result = stream.GetRecords(start, count, buffer);

  Check(AllGuard(block.data(), buffer) && AllGuard(buffer + bytes, block.data() + block.size()));
  if (!in_range) {
    Check(result == TRACE_E_RANGE);
    return;
  }
  bool on_file = header.recordSize() == ownSize && start >= 0 &&
                 static_cast<uint64_t>(end + 1) <= WholeRecords(file, ownSize);
  Check(result == (on_file ? 0 : TRACE_E_FILE));
  if (result == 0 && bytes > 0) {
    int64_t offset = kHeaderBytes + int64_t{start} * ownSize;
    Check(std::memcmp(buffer, file.data() + offset, bytes) == 0);
  }
}

// The raw capture's input: one read of the planned bytes, then the end.
std::vector<uint8_t> capture_input;
bool capture_read = false;

int32_t CaptureInput(int32_t op, int32_t count, uint8_t* data, int32_t* out) {
  if (op == TRACE_IN_FORMAT) {
    *out = TRACE_FORMAT_RAW;
    return 0;
  }
  if (capture_read) return TRACE_INPUT_END;
  capture_read = true;
  size_t length = std::min(capture_input.size(), static_cast<size_t>(count));
  std::copy_n(capture_input.begin(), length, data);
  return static_cast<int32_t>(length);
}

// A capture appended to a file that holds a capture header of records of the
// stream's own size ends with a header whose count agrees with its length, and
// leaves the earlier bytes behind the header as they were. Any other file of a
// header's length or more is refused and stays as it was; a shorter one is
// taken as new.
void AppendCapture(ClassQuorvental& stream, uint32_t ownSize, const std::vector<uint8_t>& before) {
  capture_read = false;
  if (before.size() >= kHeaderBytes &&
      (Le32(before, 28) != kHeaderMarker || Le32(before, 8) != ownSize)) {
    Check(stream.StartInputStream(0, CaptureInput) == TRACE_E_FILE);
    Check(!capture_read && ReadFile() == before);
    return;
  }
  Check(stream.StartInputStream(0, CaptureInput) == 0);
  while (stream.StatusInputStream(TRACE_STATUS_STATE, nullptr) != STREAM_IDLE) {
  }
  std::vector<uint8_t> after = ReadFile();
  Check(after.size() >= kHeaderBytes && after.size() >= before.size());
  Check(std::equal(before.begin() + std::min<size_t>(before.size(), kHeaderBytes), before.end(),
                   after.begin() + std::min<size_t>(before.size(), kHeaderBytes)));
  uint32_t total = Le32(after, 4), recordSize = Le32(after, 8), records = Le32(after, 12);
  uint32_t expected =
      recordSize != 0 && total > kHeaderBytes ? (total - kHeaderBytes) / recordSize : 0;
  Check(records == expected);
  Check(static_cast<int32_t>(Le32(after, 20)) == static_cast<int32_t>(expected - 1));
  int32_t status = static_cast<int32_t>(Le32(after, 24));
  Check(status == 0 || status == TRACE_E_FILE);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::random_device seed;  // parallel runs each get a file of their own
  capture_path = (std::filesystem::temp_directory_path() /
                  ("qv_capture_fuzz_" + std::to_string(seed()) + ".qvd"))
                     .string();
  std::atexit([] { std::filesystem::remove(capture_path); });
  qv::test::fault::SetSleepScale(0);  // no 20, 100 and 500 ms waits
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  uint32_t recordSize = input.ConsumeBool() ? 13 : input.ConsumeIntegral<uint32_t>();
  bool capture = input.ConsumeIntegralInRange<int>(0, 7) == 0;
  capture_input = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 256));
  std::vector<std::pair<int32_t, int32_t>> requests;
  for (size_t n = input.ConsumeIntegralInRange<size_t>(0, 8); n > 0; --n) {
    int32_t start = input.ConsumeIntegral<int32_t>();
    int32_t count = input.ConsumeBool() ? input.ConsumeIntegralInRange<int32_t>(-2, 64)
                                        : input.ConsumeIntegral<int32_t>();
    requests.emplace_back(start, count);
  }
  std::vector<uint8_t> file = input.ConsumeRemainingBytes<uint8_t>();
  WriteFile(file);

  ClassQuorvental stream(0, capture_path.c_str(), recordSize, nullptr);
  Header header(recordSize);
  for (int pass = 0; pass < (capture ? 2 : 1); ++pass) {
    if (pass == 1) {
      AppendCapture(stream, recordSize, file);
      file = ReadFile();
    }
    header.Load(file);
    CheckRange(stream, header);
    for (auto [start, count] : requests) {
      CheckGetRecords(stream, recordSize, header, file, start, count);
    }
  }
  return 0;
}
