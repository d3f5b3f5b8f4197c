// The capture-file reader's C interface on a file of arbitrary bytes, read
// with arbitrary 64-bit ranges, then grown by more bytes and refreshed, as a
// running capture grows it.
//
// The verdict is one of the five and agrees with the file's length and header
// as far as they decide it alone; the reason is terminated within the room it
// was given and writes nothing past it; the header is the file's first 32
// bytes; the extent is the number of whole records on file and never shrinks
// while the file grows; a read succeeds exactly when its records lie within the
// extent, hands back the file's bytes and writes nothing outside
// count x recordSize bytes. Reads whose buffer would pass a few MiB are not made.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <quorvental/quorvental_c.h>

#include "capture_bytes.h"
#include "check.h"

namespace {

std::string file_path;

void WriteFile(const std::vector<uint8_t>& bytes, bool append) {
  std::ofstream out(file_path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

uint64_t WholeRecords(const std::vector<uint8_t>& file) {
  if (file.size() < kHeaderBytes || Le32(file, 28) != kHeaderMarker) return 0;
  uint32_t size = Le32(file, 8);
  return size == 0 ? 0 : (file.size() - kHeaderBytes) / size;
}

// What the length and the header alone decide of the verdict.
void CheckVerdict(qv_file* reader, const std::vector<uint8_t>& file, uint32_t room) {
  std::vector<uint8_t> reason(room + kGuardBytes, kGuard);
  int verdict = qv_file_verdict(reader, reinterpret_cast<char*>(reason.data()), room);
  Check(verdict >= QV_FILE_FINISHED && verdict <= QV_FILE_NOT_CAPTURE);
  Check(AllGuard(reason.data() + room, reason.data() + reason.size()));
  Check(room == 0 || std::memchr(reason.data(), 0, room) != nullptr);

  bool capture = file.size() >= kHeaderBytes && Le32(file, 28) == kHeaderMarker;
  Check((verdict == QV_FILE_NOT_CAPTURE) == !capture);
  if (!capture) return;
  uint64_t total = Le32(file, 4);
  if (verdict == QV_FILE_FINISHED) Check(file.size() == total);
  if (verdict == QV_FILE_CUT_OFF) Check(file.size() < total);
  if (verdict == QV_FILE_UNFINISHED) Check(file.size() > total || total == 0);
}

void CheckHeaderAndExtent(qv_file* reader, const std::vector<uint8_t>& file) {
  int64_t length = -1, extent = -1;
  Check(qv_file_get_length(reader, &length) == 0 && length == static_cast<int64_t>(file.size()));
  Check(qv_file_get_extent(reader, &extent) == 0);
  Check(static_cast<uint64_t>(extent) == WholeRecords(file));
  qv_file_header header;
  int result = qv_file_get_header(reader, &header);
  Check(result == (file.size() >= kHeaderBytes ? 0 : TRACE_E_FILE));
  if (result == 0) Check(std::memcmp(&header, file.data(), kHeaderBytes) == 0);
}

void CheckRead(qv_file* reader, const std::vector<uint8_t>& file, int64_t start, int64_t count) {
  uint64_t size = file.size() >= kHeaderBytes ? Le32(file, 8) : 0;
  uint64_t extent = WholeRecords(file);
  bool within = start >= 0 && count >= 0 && static_cast<uint64_t>(start) <= extent &&
                static_cast<uint64_t>(count) <= extent - static_cast<uint64_t>(start);
  uint64_t bytes = within ? static_cast<uint64_t>(count) * size : 0;
  if (bytes > kMaxBufferBytes) return;
  std::vector<uint8_t> block(kGuardBytes + bytes + kGuardBytes, kGuard);
  uint8_t* buffer = block.data() + kGuardBytes;
  int result = qv_file_read(reader, start, count, buffer);
  Check(AllGuard(block.data(), buffer) && AllGuard(buffer + bytes, block.data() + block.size()));
  Check(result == (within ? 0 : TRACE_E_RANGE));
  if (result == 0 && bytes > 0) {
    Check(std::memcmp(buffer, file.data() + kHeaderBytes + start * size, bytes) == 0);
  }
}

int64_t SomeNumber(FuzzedDataProvider& input) {
  return input.ConsumeBool() ? input.ConsumeIntegralInRange<int64_t>(-2, 64)
                             : input.ConsumeIntegral<int64_t>();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::random_device seed;  // parallel runs each get a file of their own
  file_path = (std::filesystem::temp_directory_path() /
               ("qv_reader_fuzz_" + std::to_string(seed()) + ".qvd"))
                  .string();
  std::atexit([] { std::filesystem::remove(file_path); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  uint32_t room = input.ConsumeIntegralInRange<uint32_t>(0, 300);
  std::vector<uint8_t> growth =
      input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 64));
  std::vector<std::pair<int64_t, int64_t>> reads;
  for (size_t n = input.ConsumeIntegralInRange<size_t>(0, 8); n > 0; --n) {
    int64_t start = SomeNumber(input);
    reads.emplace_back(start, SomeNumber(input));
  }
  std::vector<uint8_t> file = input.ConsumeRemainingBytes<uint8_t>();
  WriteFile(file, false);

  qv_file* reader = nullptr;
  Check(qv_file_open(file_path.c_str(), &reader, nullptr, 0) == 0 && reader != nullptr);
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) {  // the file grows as a capture appends to it
      int64_t before = -1, after = -1;
      Check(qv_file_get_extent(reader, &before) == 0);
      WriteFile(growth, true);
      file.insert(file.end(), growth.begin(), growth.end());
      Check(qv_file_refresh(reader) == 0);
      Check(qv_file_get_extent(reader, &after) == 0);
      // Bytes behind a header of 32 or more keep its words, so records only add up.
      if (file.size() - growth.size() >= kHeaderBytes) Check(after >= before);
    }
    CheckVerdict(reader, file, room);
    CheckHeaderAndExtent(reader, file);
    for (auto [start, count] : reads) CheckRead(reader, file, start, count);
  }
  qv_file_close(reader);
  return 0;
}
