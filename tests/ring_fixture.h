// Both record rings behind one face with 64-bit values, so that one test runs
// on either width, and numbered records whose bytes show where they came from.
#ifndef QUORVENTAL_TESTS_RING_FIXTURE_H_
#define QUORVENTAL_TESTS_RING_FIXTURE_H_

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <quorvental/quorvental.h>

#include "support/test_support.h"

namespace ringtest {

// An odd size, so offsets that forget the record size show.
constexpr uint32_t kRecordSize = 5;

// Record n: n as 32-bit little-endian, then bytes that also depend on n.
inline std::vector<uint8_t> Encode(const std::vector<int>& numbers, uint32_t size = kRecordSize) {
  std::vector<uint8_t> bytes;
  bytes.reserve(numbers.size() * size + 1);  // data() is never null, even for no records
  for (int n : numbers) {
    for (uint32_t i = 0; i < size; ++i) {
      // For n = 300 and size 5 the bytes are 44, 1, 0, 0 and then 48, the low byte of 300 + 4. The
      // shift applies only to the first four bytes, since a shift by 32 or more would be
      // undefined.
      bytes.push_back(static_cast<uint8_t>(i < 4 ? static_cast<uint32_t>(n) >> (8 * i) : n + i));
    }
  }
  return bytes;
}

// Both ends are included, so a batch of 40 from 1 is Span(1, 40); a last below first gives an
// empty list.
inline std::vector<int> Span(int first, int last) {
  std::vector<int> numbers;
  for (int n = first; n <= last; ++n) numbers.push_back(n);
  return numbers;
}

// Reverses Encode from the first four bytes of each record, so the bytes after them are not
// checked here. The size must be at least 4, because four bytes are copied whatever it is. A
// partial record at the end is dropped: 12 bytes at size 5 give two numbers.
inline std::vector<int> Numbers(const std::vector<uint8_t>& bytes, uint32_t size = kRecordSize) {
  std::vector<int> numbers;
  for (size_t at = 0; at + size <= bytes.size(); at += size) {
    uint32_t n = 0;
    std::memcpy(&n, &bytes[at], 4);
    numbers.push_back(static_cast<int>(n));
  }
  return numbers;
}

using qv::test::HandleOf;

struct Range {
  int64_t first;
  int64_t count;
  bool operator==(const Range& other) const { return first == other.first && count == other.count; }
};

// Sizes, starts and counts are narrowed to 32 bits on the way in, so a test shared with LargeRing
// must keep its values within that range.
struct PlainRing {
  static constexpr const char* kDefaultStem = "qvtb_";
  PlainRing(uint32_t flags, int64_t size, uint32_t record, const std::string& name)
      : object(flags, static_cast<uint32_t>(size), record, name.c_str()) {}
  PlainRing(uint32_t flags, int64_t size, uint32_t record)
      : object(flags, static_cast<uint32_t>(size), record) {}

  int Put(const void* records, int64_t count) {
    return object.PutRecords(records, static_cast<int32_t>(count));
  }
  int Get(int64_t start, int64_t count, void* buffer) {
    return object.GetRecords(static_cast<int32_t>(start), static_cast<int32_t>(count), buffer);
  }
  Range Current() {
    // The result code is dropped; a call that leaves these untouched shows up as -7, which is no
    // valid first or count.
    int32_t first = -7, count = -7;
    object.GetCurrentRange(&first, &count);
    return {first, count};
  }
  int64_t Total() {
    uint32_t total = 0;
    object.GetTotalRange(nullptr, nullptr, &total);
    // Widened from unsigned, so a total of 0xFFFFFFFF comes back as 4294967295 and not as -1.
    return total;
  }
  int Wraps() { return object.GetWrapCount(); }
  int Reset() { return object.ResetBuffer(); }
  int32_t handle() const { return HandleOf(object); }

  ClassTraceBuffer object;
};

// Has the same members as PlainRing, so a template such as FillRing takes either. Sizes and starts
// keep 64 bits, but the count of one Put or Get is still cut to 32.
struct LargeRing {
  static constexpr const char* kDefaultStem = "qvrl_";
  LargeRing(uint32_t flags, int64_t size, uint32_t record, const std::string& name)
      : object(flags, size, record, name.c_str()) {}
  LargeRing(uint32_t flags, int64_t size, uint32_t record) : object(flags, size, record) {}

  int Put(const void* records, int64_t count) {
    return object.PutRecords(records, static_cast<uint32_t>(count));
  }
  int Get(int64_t start, int64_t count, void* buffer) {
    return object.GetRecords(start, static_cast<uint32_t>(count), buffer);
  }
  Range Current() {
    int64_t first = -7, count = -7;
    object.GetCurrentRange(&first, &count);
    return {first, count};
  }
  int64_t Total() {
    int64_t total = -7;
    object.GetTotalRange(nullptr, nullptr, &total);
    return total;
  }
  int Wraps() { return object.GetWrapCount(); }
  int Reset() { return object.ResetBuffer(); }
  int32_t handle() const { return HandleOf(object); }

  ClassTraceLargeBuffer object;
};

}  // namespace ringtest

#endif  // QUORVENTAL_TESTS_RING_FIXTURE_H_
