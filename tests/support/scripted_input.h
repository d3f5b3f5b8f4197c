// Scripted host callbacks for capture tests. The capture's callbacks are plain
// functions with no user pointer, so each script lives in a numbered slot and
// ScriptedInputProc<N> / RecordingOutputProc<N> answer from slot N; captures
// that run at the same time use different slots. The callbacks run on the
// capture's worker, so every slot guards itself.
#ifndef QUORVENTAL_TESTS_SUPPORT_SCRIPTED_INPUT_H_
#define QUORVENTAL_TESTS_SUPPORT_SCRIPTED_INPUT_H_

#include <quorvental/quorvental.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qv::test {

// One answer to a read: the bytes put into the work buffer (cut to its size),
// and the result, by default the number of bytes.
struct ScriptedRead {
  std::vector<uint8_t> bytes;
  std::optional<int32_t> answer;
};

struct InputScript {
  int32_t format = TRACE_FORMAT_RAW;
  std::vector<ScriptedRead> reads;
  int32_t end = TRACE_INPUT_END;      // the answer once the reads are used up
  bool hold = false;                  // answer 0 instead, until the capture is stopped
  std::function<void()> on_format{};  // runs on the worker when the format is asked
};

// Reads of `count` bytes each with the values first, first + 1, ... (mod 256).
std::vector<ScriptedRead> CountingReads(std::vector<size_t> sizes, uint8_t first = 0);
// All bytes of the reads, in order.
std::vector<uint8_t> BytesOf(const std::vector<ScriptedRead>& reads);

class ScriptedInput {
 public:
  void Load(InputScript script);
  int32_t Answer(int32_t op, int32_t count, uint8_t* data, int32_t* out);

  int format_questions() const;
  int reads() const;  // TRACE_IN_READ calls
  // The count and whether the data was null, of every read.
  std::vector<std::pair<int32_t, bool>> read_arguments() const;

 private:
  mutable std::mutex mutex_;
  InputScript script_;
  size_t next_ = 0;
  int format_questions_ = 0;
  std::vector<std::pair<int32_t, bool>> read_arguments_;
};

ScriptedInput& InputSlot(int slot);

template <int Slot>
int32_t ScriptedInputProc(int32_t op, int32_t count, uint8_t* data, int32_t* out) {
  return InputSlot(Slot).Answer(op, count, data, out);
}

// An output callback that answers `capacity` to capacity questions, refuses
// the deliveries listed (by their index over the capture) with -1 and records
// every call.
class RecordingOutputSink {
 public:
  void Reset(int32_t capacity, std::vector<size_t> refused = {});
  int32_t Answer(int32_t op, int32_t count, uint8_t* data);

  std::vector<int32_t> ops() const;             // every call's operation, in order
  std::vector<int32_t> delivery_sizes() const;  // every delivery, refused ones included
  std::vector<uint8_t> accepted_bytes() const;
  int ends() const;
  std::chrono::steady_clock::time_point end_time() const;  // of the last TRACE_OUT_END

 private:
  mutable std::mutex mutex_;
  int32_t capacity_ = 0;
  std::vector<size_t> refused_;
  std::vector<int32_t> ops_;
  std::vector<int32_t> delivery_sizes_;
  std::vector<uint8_t> accepted_;
  std::chrono::steady_clock::time_point end_time_;
};

RecordingOutputSink& OutputSlot(int slot);

template <int Slot>
int32_t RecordingOutputProc(int32_t op, int32_t count, uint8_t* data) {
  return OutputSlot(Slot).Answer(op, count, data);
}

// The eight header words of a capture file (zeros when it is shorter).
struct HeaderWords {
  int32_t format;
  uint32_t totalLength, recordSize, recordCount;
  int32_t first, last, status;
  uint32_t marker;
};
HeaderWords ReadHeaderWords(const std::string& path);
// A header as a capture file begins with it.
std::vector<uint8_t> EncodeHeaderWords(const HeaderWords& words);

// Polls until the capture is idle; false after ten seconds.
bool WaitForIdle(ClassQuorvental& stream);

// Captures with sleeps cut to 5% so the 20/100/500 ms waits stay short; clears
// every fault setting and slot afterwards.
class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace qv::test

#endif  // QUORVENTAL_TESTS_SUPPORT_SCRIPTED_INPUT_H_
