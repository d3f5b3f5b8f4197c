// Capture objects under stress, meant for the sanitizer builds as much as for
// the plain one: objects destroyed while their capture runs, a few hundred
// times over in every format and both output modes, and eight host threads
// polling the status and reading ranges back while captures start and stop.
// Sleeps run at 5% of real time.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <quorvental/quorvental.h>

#include "support/scripted_input.h"
#include "support/seams.h"
#include "support/test_support.h"

namespace {

using qv::test::HeaderWords;
using qv::test::ReadHeaderWords;

constexpr uint32_t kRecord = 13;
constexpr int32_t kRawFormat = 7;

class Stress : public testing::Test {
 protected:
  void SetUp() override { qv::test::fault::SetSleepScale(5); }
  void TearDown() override { qv::test::fault::Clear(); }
};

template <class Done>
bool WaitFor(Done done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// --- objects destroyed while their capture runs --------------------------------

// Every callback counts itself; one made after the object's destruction has
// returned is a worker that outlived its object.
std::atomic<bool> destroyed{false};
std::atomic<int> late_calls{0};
std::atomic<int> reads{0};
std::atomic<int32_t> format{kRawFormat};
std::atomic<bool> end_at_once{false};

void CountCall() {
  if (destroyed.load()) late_calls.fetch_add(1);
}

// 64 bytes a read: for the packet formats one packet of kind 2 and one of
// kind 1, for the serial format eight trace words, for raw data 64 bytes
// (not whole records of 13; the file keeps them all the same).
int32_t LoopInput(int32_t op, int32_t count, uint8_t* data, int32_t* out) {
  CountCall();
  if (op == TRACE_IN_FORMAT) {
    *out = format.load();
    return 0;
  }
  if (end_at_once.load()) return TRACE_INPUT_END;
  if (count * (format.load() == TRACE_FORMAT_SERIAL ? 8 : 1) < 64) return 0;
  for (int i = 0; i < 64; ++i) data[i] = static_cast<uint8_t>(i * 37);
  data[8] = 2;  // packet 0 has kind 2, packet 1 (byte 40) kind 37 * 40 % 256
  data[9] = data[10] = data[11] = 0;
  reads.fetch_add(1);
  return format.load() == TRACE_FORMAT_SERIAL ? 8 : 64;
}

int32_t LoopOutput(int32_t op, int32_t, uint8_t*) {
  CountCall();
  return op == TRACE_OUT_CAPACITY ? 26 : 0;
}

int32_t LoopMap(int32_t, uint8_t*, uint8_t*) {
  CountCall();
  return 1;  // asks twice
}

enum class Ending { kAtOnce, kAfterReads, kAfterRestart, kAfterStop, kThreadFails, kInputEnds };

// One object's life: start, maybe stop and start again, destroy.
void Life(const std::string& name, int32_t input_format, bool to_host, Ending ending) {
  destroyed = false;
  reads = 0;
  format = input_format;
  end_at_once = ending == Ending::kInputEnds;
  auto stream = std::make_unique<ClassQuorvental>(0, name.c_str(), kRecord, LoopMap);
  auto start = [&] {
    return to_host ? stream->StartInputStream(0, LoopInput, LoopOutput)
                   : stream->StartInputStream(0, LoopInput);
  };
  if (ending == Ending::kThreadFails) qv::test::fault::FailThreadStarts(1);
  int started = start();
  if (ending == Ending::kThreadFails) {
    ASSERT_LT(started, 0);
  } else {
    ASSERT_EQ(started, 0);
  }
  if (ending == Ending::kAfterReads) {
    ASSERT_TRUE(WaitFor([] { return reads.load() >= 3; }));
  }
  if (ending == Ending::kAfterRestart) {
    ASSERT_EQ(stream->StopInputStream(), 0);
    ASSERT_EQ(start(), 0);
    ASSERT_TRUE(WaitFor([] { return reads.load() >= 1; }));
  }
  if (ending == Ending::kAfterStop) {
    ASSERT_TRUE(WaitFor([] { return reads.load() >= 1; }));
    ASSERT_EQ(stream->StopInputStream(), 0);
  }
  stream.reset();
  destroyed = true;
}

TEST_F(Stress, ObjectsDestroyedWhileTheirCaptureRuns) {
  const int32_t formats[] = {kRawFormat, TRACE_FORMAT_PACKET, TRACE_FORMAT_PACKET_EXT,
                             TRACE_FORMAT_SERIAL};
  const Ending endings[] = {Ending::kAtOnce,    Ending::kAfterReads,  Ending::kAfterRestart,
                            Ending::kAfterStop, Ending::kThreadFails, Ending::kInputEnds};
  std::string name = qv::test::UniqueName("destroyed");
  int lives = 0;
  for (int round = 0; round < 4; ++round) {
    for (int32_t input_format : formats) {
      for (bool to_host : {false, true}) {
        for (Ending ending : endings) {
          SCOPED_TRACE("life " + std::to_string(lives));
          Life(name, input_format, to_host, ending);
          if (HasFatalFailure()) return;
          ++lives;
          // Every capture that wrote the file left a final header behind.
          int64_t length = qv::test::FileLength(name);
          if (length < 0) continue;
          HeaderWords h = ReadHeaderWords(name);
          ASSERT_EQ(h.totalLength, static_cast<uint64_t>(length));
          ASSERT_EQ(h.recordCount, (h.totalLength - 32) / kRecord);
        }
      }
    }
  }
  EXPECT_EQ(late_calls.load(), 0);
  EXPECT_EQ(lives, 4 * 4 * 2 * 6);
}

// --- host threads polling running captures -------------------------------------

// The file capture's input continues one byte sequence across captures, so
// record r of the file always holds bytes 13r to 13r + 12 of it.
uint8_t SequenceByte(uint64_t index) {
  return static_cast<uint8_t>(index % 251);
}
std::atomic<uint64_t> file_bytes{0};
std::atomic<int> file_reads{0};
std::atomic<int> host_reads{0};
std::atomic<uint64_t> host_accepted{0};

int32_t FileInput(int32_t op, int32_t count, uint8_t* data, int32_t* out) {
  if (op == TRACE_IN_FORMAT) {
    *out = kRawFormat;
    return 0;
  }
  constexpr int32_t kChunk = 5 * kRecord;
  if (count < kChunk) return 0;
  uint64_t first = file_bytes.fetch_add(kChunk);
  for (int32_t i = 0; i < kChunk; ++i) data[i] = SequenceByte(first + static_cast<uint64_t>(i));
  file_reads.fetch_add(1);
  return kChunk;
}

// Four packets of kind 2 a read.
int32_t HostInput(int32_t op, int32_t count, uint8_t* data, int32_t* out) {
  if (op == TRACE_IN_FORMAT) {
    *out = TRACE_FORMAT_PACKET_EXT;
    return 0;
  }
  if (count < 128) return 0;
  std::memset(data, 0, 128);
  for (int p = 0; p < 4; ++p) data[p * 32 + 8] = 2;
  host_reads.fetch_add(1);
  return 128;
}

int32_t HostOutput(int32_t op, int32_t count, uint8_t*) {
  if (op == TRACE_OUT_DELIVER) host_accepted.fetch_add(static_cast<uint64_t>(count));
  return op == TRACE_OUT_CAPACITY ? 39 : 0;
}

struct PollerFaults {
  std::atomic<int> bad_state{0};
  std::atomic<int> bad_range{0};
  std::atomic<int> bad_records{0};
  std::atomic<int> range_shrank{0};
  std::atomic<int> polls{0};
};

// Status of every kind on both objects, the range of the file, and records
// from anywhere in that range, which must hold the input's bytes.
void Poll(ClassQuorvental& to_file, ClassQuorvental& to_host, std::atomic<bool>& done,
          PollerFaults& faults, unsigned seed) {
  int32_t last_seen = -1;
  std::vector<uint8_t> buffer;
  while (!done.load()) {
    for (ClassQuorvental* stream : {&to_file, &to_host}) {
      int state = stream->StatusInputStream(TRACE_STATUS_STATE, nullptr);
      if (state < STREAM_IDLE || state > STREAM_STOPPING) faults.bad_state.fetch_add(1);
      if (stream->StatusInputStream(TRACE_STATUS_RECORDS, nullptr) < 0 ||
          stream->StatusInputStream(TRACE_STATUS_INPUT, nullptr) < 0 ||
          stream->StatusInputStream(99, nullptr) != 0) {
        faults.bad_state.fetch_add(1);
      }
    }
    int32_t first = 9, last = 9;
    to_host.GetCurrentRange(&first, &last);
    if (first != 0 || last != -1) faults.bad_range.fetch_add(1);
    to_file.GetCurrentRange(&first, &last);
    if (first != 0 || last < -1) faults.bad_range.fetch_add(1);
    if (last < last_seen) faults.range_shrank.fetch_add(1);
    last_seen = last;
    if (last >= 0) {
      seed = seed * 1103515245u + 12345u;
      int32_t start = static_cast<int32_t>(seed % static_cast<uint32_t>(last + 1));
      int32_t count = std::min(last - start + 1, 64);
      buffer.assign(static_cast<size_t>(count) * kRecord, 0);
      bool intact = to_file.GetRecords(start, count, buffer.data()) == 0;
      for (size_t i = 0; intact && i < buffer.size(); ++i) {
        intact = buffer[i] == SequenceByte(static_cast<uint64_t>(start) * kRecord + i);
      }
      if (!intact) faults.bad_records.fetch_add(1);
    }
    faults.polls.fetch_add(1);
  }
}

TEST_F(Stress, EightHostThreadsPollAndReadWhileCapturesRun) {
  std::string name = qv::test::UniqueName("polled");
  ClassQuorvental to_file(0, name.c_str(), kRecord, nullptr);
  ClassQuorvental to_host(0, qv::test::UniqueName("polled_host").c_str(), kRecord, nullptr);
  std::atomic<bool> done{false};
  PollerFaults faults;
  std::vector<std::thread> pollers;
  for (unsigned i = 0; i < 8; ++i) {
    pollers.emplace_back(Poll, std::ref(to_file), std::ref(to_host), std::ref(done),
                         std::ref(faults), i);
  }
  constexpr int kCaptures = 8;
  for (int capture = 0; capture < kCaptures; ++capture) {
    int file_before = file_reads.load(), host_before = host_reads.load();
    ASSERT_EQ(to_file.StartInputStream(0, FileInput), 0);
    ASSERT_EQ(to_host.StartInputStream(0, HostInput, HostOutput), 0);
    ASSERT_TRUE(WaitFor([&] {
      return file_reads.load() >= file_before + 5 && host_reads.load() >= host_before + 5;
    }));
    std::thread stopper([&] { EXPECT_EQ(to_host.StopInputStream(), 0); });
    EXPECT_EQ(to_file.StopInputStream(), 0);
    stopper.join();
  }
  ASSERT_TRUE(WaitFor([&] { return faults.polls.load() >= 8 * kCaptures; }));
  done = true;
  for (std::thread& poller : pollers) poller.join();

  EXPECT_EQ(faults.bad_state.load(), 0);
  EXPECT_EQ(faults.bad_range.load(), 0);
  EXPECT_EQ(faults.bad_records.load(), 0);
  EXPECT_EQ(faults.range_shrank.load(), 0);
  HeaderWords h = ReadHeaderWords(name);
  EXPECT_EQ(h.totalLength, 32 + file_bytes.load());
  EXPECT_EQ(h.recordCount, file_bytes.load() / kRecord);
  EXPECT_EQ(host_accepted.load(), static_cast<uint64_t>(host_reads.load()) * 4 * kRecord);
}

}  // namespace
