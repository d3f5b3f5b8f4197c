/*
 * Plays scripted inputs to a capture and records what the capture hands to its output, with one
 * object of each kind per slot. A test loads a slot, the capture's callbacks then call Answer, and
 * the test reads the record back through getters that take the same mutex and return copies, so
 * they work while a capture runs. ReadHeaderWords and EncodeHeaderWords turn the 32 header bytes
 * into words and back. The fixture shortens sleeps before a test and empties the slots after it,
 * so no script or record carries over into the next test.
 */
#include "support/scripted_input.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <thread>

#include "support/seams.h"
#include "support/test_support.h"

namespace qv::test {
namespace {

// Sizes both slot arrays and bounds the loop in TearDown, so a slot added here is also cleared
// there.
constexpr int kSlots = 4;

// Shifts make the order independent of the machine: 0x01020304 is appended as 04 03 02 01.
void PutLe32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The caller must have four bytes from `at` on. Each byte is widened to unsigned before the shift,
// since a byte of 0x80 or more moved up by 24 would not fit a signed int.
uint32_t GetLe32(const std::vector<uint8_t>& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
  return value;
}

}  // namespace

// The counter runs on from one read to the next: sizes {2, 3} with first 254 give 254, 255 and
// then 0, 1, 2. A size of 0 makes a read without bytes, which is answered with 0.
std::vector<ScriptedRead> CountingReads(std::vector<size_t> sizes, uint8_t first) {
  std::vector<ScriptedRead> reads;
  uint8_t next = first;
  for (size_t size : sizes) {
    ScriptedRead read;
    for (size_t i = 0; i < size; ++i) read.bytes.push_back(next++);
    reads.push_back(read);
  }
  return reads;
}

std::vector<uint8_t> BytesOf(const std::vector<ScriptedRead>& reads) {
  std::vector<uint8_t> bytes;
  for (const ScriptedRead& read : reads)
    bytes.insert(bytes.end(), read.bytes.begin(), read.bytes.end());
  return bytes;
}

// Position and records start over together with the script, so the counts a test sees belong to
// the script it loaded last.
void ScriptedInput::Load(InputScript script) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_ = std::move(script);
  next_ = 0;
  format_questions_ = 0;
  read_arguments_.clear();
}

int32_t ScriptedInput::Answer(int32_t op, int32_t count, uint8_t* data, int32_t* out) {
  // A copy of the script's hook, so that a Load from another thread can't destroy the function
  // while it runs.
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (op == TRACE_IN_FORMAT) {
      ++format_questions_;
      *out = script_.format;
      hook = script_.on_format;
    }
  }
  if (op == TRACE_IN_FORMAT) {
    if (hook) hook();  // outside the lock: it may wait for the host
    return 0;
  }
  // Any operation other than TRACE_IN_FORMAT is taken as a read.
  std::lock_guard<std::mutex> lock(mutex_);
  read_arguments_.emplace_back(count, data == nullptr);
  // next_ stays at the end from here on, so further reads get this same answer; hold takes
  // precedence over end.
  if (next_ == script_.reads.size()) return script_.hold ? 0 : script_.end;
  const ScriptedRead& read = script_.reads[next_++];
  // Only the copy is cut to `count`. Without a scripted answer the result is still the full
  // scripted size: 10 bytes for a count of 4 copy 4 and return 10.
  size_t fits = std::min(read.bytes.size(), static_cast<size_t>(count));
  if (fits > 0) std::memcpy(data, read.bytes.data(), fits);
  return read.answer.value_or(static_cast<int32_t>(read.bytes.size()));
}

int ScriptedInput::format_questions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return format_questions_;
}

int ScriptedInput::reads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(read_arguments_.size());
}

std::vector<std::pair<int32_t, bool>> ScriptedInput::read_arguments() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return read_arguments_;
}

// The slots are built on the first call, which C++ makes thread-safe, and live until the program
// exits. `slot` is not checked and must be 0 to 3.
ScriptedInput& InputSlot(int slot) {
  static ScriptedInput slots[kSlots];
  return slots[slot];
}

// end_time_ keeps its earlier value, so read it only once ends() is above 0.
void RecordingOutputSink::Reset(int32_t capacity, std::vector<size_t> refused) {
  std::lock_guard<std::mutex> lock(mutex_);
  capacity_ = capacity;
  refused_ = std::move(refused);
  ops_.clear();
  delivery_sizes_.clear();
  accepted_.clear();
}

int32_t RecordingOutputSink::Answer(int32_t op, int32_t count, uint8_t* data) {
  std::lock_guard<std::mutex> lock(mutex_);
  ops_.push_back(op);
  if (op == TRACE_OUT_CAPACITY) return capacity_;
  if (op == TRACE_OUT_END) {
    end_time_ = std::chrono::steady_clock::now();
    return 0;
  }
  // The index is taken before the size is stored and counts refused deliveries too: with refused
  // {1} the second delivery gets -1 and the third has index 2. Refused bytes are not kept.
  size_t index = delivery_sizes_.size();
  delivery_sizes_.push_back(count);
  if (std::find(refused_.begin(), refused_.end(), index) != refused_.end()) return -1;
  accepted_.insert(accepted_.end(), data, data + count);
  return 0;
}

std::vector<int32_t> RecordingOutputSink::ops() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ops_;
}

std::vector<int32_t> RecordingOutputSink::delivery_sizes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return delivery_sizes_;
}

std::vector<uint8_t> RecordingOutputSink::accepted_bytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return accepted_;
}

int RecordingOutputSink::ends() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(std::count(ops_.begin(), ops_.end(), TRACE_OUT_END));
}

std::chrono::steady_clock::time_point RecordingOutputSink::end_time() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return end_time_;
}

RecordingOutputSink& OutputSlot(int slot) {
  static RecordingOutputSink slots[kSlots];
  return slots[slot];
}

HeaderWords ReadHeaderWords(const std::string& path) {
  // The zeros stay wherever the read brings nothing, so a missing file also yields eight zero
  // words and no error.
  std::vector<uint8_t> bytes(32, 0);  // the header only: capture files may be huge
  std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(bytes.data()), 32);
  return HeaderWords{static_cast<int32_t>(GetLe32(bytes, 0)),
                     GetLe32(bytes, 4),
                     GetLe32(bytes, 8),
                     GetLe32(bytes, 12),
                     static_cast<int32_t>(GetLe32(bytes, 16)),
                     static_cast<int32_t>(GetLe32(bytes, 20)),
                     static_cast<int32_t>(GetLe32(bytes, 24)),
                     GetLe32(bytes, 28)};
}

// The words must be listed in the order ReadHeaderWords takes them, eight of four bytes each.
std::vector<uint8_t> EncodeHeaderWords(const HeaderWords& words) {
  std::vector<uint8_t> bytes;
  for (uint32_t word :
       {static_cast<uint32_t>(words.format), words.totalLength, words.recordSize, words.recordCount,
        static_cast<uint32_t>(words.first), static_cast<uint32_t>(words.last),
        static_cast<uint32_t>(words.status), words.marker}) {
    PutLe32(bytes, word);
  }
  return bytes;
}

bool WaitForIdle(ClassQuorvental& stream) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (stream.StatusInputStream(TRACE_STATUS_STATE, nullptr) != STREAM_IDLE) {
    // Checked only after a status that was not idle, so a capture already idle succeeds at once.
    // The sleep below is the standard library's and is not shortened by SetSleepScale.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void CaptureTest::SetUp() {
  // At 5 percent a 20 ms wait lasts 1 ms and a 500 ms wait 25 ms.
  test::fault::SetSleepScale(5);
}

void CaptureTest::TearDown() {
  test::fault::Clear();
  for (int slot = 0; slot < kSlots; ++slot) {
    // An empty script also drops the on_format hook, and with it whatever the hook captured from
    // the finished test.
    InputSlot(slot).Load(InputScript{});
    OutputSlot(slot).Reset(0);
  }
}

}  // namespace qv::test
