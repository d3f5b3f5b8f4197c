// The capture stream through ClassQuorvental: the values parked on the object,
// the start and stop handshakes, delivery to an output callback, destruction
// during a capture, a host that stops or destroys its stream from inside the
// capture's callbacks, and host threads polling a running capture.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <quorvental/quorvental.h>

#include "capture/stream/stream.h"
#include "support/scripted_input.h"
#include "support/seams.h"
#include "support/test_support.h"
#include "synth/serial_encoder.h"

namespace {

using qv::test::BytesOf;
using qv::test::CountingReads;
using qv::test::InputScript;
using qv::test::InputSlot;
using qv::test::OutputSlot;
using qv::test::ReadHeaderWords;
using qv::test::RecordingOutputProc;
using qv::test::ScriptedInputProc;
using Clock = std::chrono::steady_clock;

// Drives a stream through scripted callbacks. The callbacks carry no user pointer, so a test loads
// a numbered input slot, resets an output slot, starts the stream with the callbacks of that slot,
// and then reads back what the slots recorded.
class CaptureStream : public qv::test::CaptureTest {
 protected:
  static int State(ClassQuorvental& stream) {
    return stream.StatusInputStream(TRACE_STATUS_STATE, nullptr);
  }
  // Waits until the input of `slot` has been read at least `reads` times.
  static bool WaitForReads(int slot, int reads) {
    // The deadline makes a stuck worker fail the test instead of hanging it.
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (InputSlot(slot).reads() < reads) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  // A script that delivers the given chunks and then keeps the capture running without more data,
  // until a stop or a destruction ends it. Without sizes it delivers nothing at all.
  static InputScript Holding(std::vector<size_t> sizes = {}) {
    InputScript script{7, CountingReads(sizes)};
    script.hold = true;
    return script;
  }
};

TEST_F(CaptureStream, NewObjectStartsIdleWithDefaultValues) {
  ClassQuorvental stream(0, nullptr, 13, nullptr);
  // 5 and -1 are no status kinds; they answer 0 like the known ones and not with an error.
  for (int32_t kind : {TRACE_STATUS_RECORDS, TRACE_STATUS_INPUT, TRACE_STATUS_STATE, 5, -1}) {
    EXPECT_EQ(stream.StatusInputStream(kind, nullptr), 0) << kind;
  }
  uint32_t value = 0;
  EXPECT_EQ(stream.GetSyncValue(&value), 0);
  // The two parked values have different defaults: all bits set for the sync value, 0 for the
  // Inform value.
  EXPECT_EQ(value, 0xFFFFFFFFu);
  EXPECT_EQ(stream.Inform(TRACE_INFORM_GET, 0, &value, nullptr, nullptr), 0);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(stream.StopInputStream(), 0);
  EXPECT_EQ(State(stream), STREAM_IDLE);
}

TEST_F(CaptureStream, SyncValueIsExchanged) {
  ClassQuorvental stream(0, nullptr, 13, nullptr);
  uint32_t value = 5;
  // The set is a swap through one pointer: 5 goes in, and the previous value comes back in the
  // same variable.
  EXPECT_EQ(stream.SetSyncValue(&value), 0);
  EXPECT_EQ(value, 0xFFFFFFFFu);
  EXPECT_EQ(stream.GetSyncValue(&value), 0);
  EXPECT_EQ(value, 5u);
  EXPECT_EQ(stream.SetSyncValue(nullptr), TRACE_E_PARAM);
  EXPECT_EQ(stream.GetSyncValue(nullptr), TRACE_E_PARAM);
}

TEST_F(CaptureStream, InformStoresAndReturnsTheValue) {
  ClassQuorvental stream(0, nullptr, 13, nullptr);
  uint32_t result = 99;
  EXPECT_EQ(stream.Inform(TRACE_INFORM_SET, 7, &result, nullptr, nullptr), 0);
  // Setting returns the value that was replaced, here the default 0 and not the new 7.
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(stream.Inform(TRACE_INFORM_GET, 0, &result, nullptr, nullptr), 0);
  EXPECT_EQ(result, 7u);
  // The result pointer is optional. The 9 is stored all the same, as the last get shows, and the
  // refused types in between do not change it.
  EXPECT_EQ(stream.Inform(TRACE_INFORM_SET, 9, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(stream.Inform(TRACE_INFORM_GET, 0, nullptr, nullptr, nullptr), 0);
  for (int32_t type : {3, -1}) {
    EXPECT_EQ(stream.Inform(type, 1, &result, nullptr, nullptr), TRACE_E_PARAM);
  }
  EXPECT_EQ(stream.Inform(TRACE_INFORM_GET, 0, &result, nullptr, nullptr), 0);
  EXPECT_EQ(result, 9u);
}

TEST_F(CaptureStream, DestroyedObjectAnswersNoObject) {
  auto* original = new ClassQuorvental(0, nullptr, 13, nullptr);
  ClassQuorvental copy(0, nullptr, 13, nullptr);
  // The assignment makes the copy refer to the original's stream. Deleting the original ends that
  // stream, so the calls below meet a reference to something that no longer exists.
  copy = *original;
  delete original;
  uint32_t value = 0;
  int32_t first = 0, last = 0;
  uint8_t buffer[16];
  EXPECT_EQ(copy.StartInputStream(0, ScriptedInputProc<0>), TRACE_E_NOOBJECT);
  EXPECT_EQ(copy.StartInputStream(0, ScriptedInputProc<0>, RecordingOutputProc<0>),
            TRACE_E_NOOBJECT);
  EXPECT_EQ(copy.StatusInputStream(TRACE_STATUS_STATE, nullptr), TRACE_E_NOOBJECT);
  EXPECT_EQ(copy.StopInputStream(), TRACE_E_NOOBJECT);
  EXPECT_EQ(copy.SetSyncValue(nullptr), TRACE_E_NOOBJECT);  // the look-up comes first
  EXPECT_EQ(copy.GetSyncValue(&value), TRACE_E_NOOBJECT);
  EXPECT_EQ(copy.SetOutputFileName(nullptr), TRACE_E_NOOBJECT);
  EXPECT_EQ(copy.GetCurrentRange(&first, &last), TRACE_E_NOOBJECT);
  EXPECT_EQ(copy.GetRecords(0, 1, buffer), TRACE_E_NOOBJECT);
  // The type 7 here and the mode 7 below are invalid as well, yet the missing object is what gets
  // reported.
  EXPECT_EQ(copy.Inform(7, 0, nullptr, nullptr, nullptr), TRACE_E_NOOBJECT);
  EXPECT_EQ(copy.SetReadPacing(7), TRACE_E_NOOBJECT);
  // The refused starts did not get as far as asking the input for its format.
  EXPECT_EQ(InputSlot(0).format_questions(), 0);
}

TEST_F(CaptureStream, InputEndingAtOnceWithOutputCallbackOnlyEnds) {
  std::string name = qv::test::UniqueName("nofile");
  ClassQuorvental stream(0, name.c_str(), 13, nullptr);
  InputSlot(0).Load(InputScript{});
  OutputSlot(0).Reset(0);
  EXPECT_EQ(stream.StartInputStream(0, ScriptedInputProc<0>, RecordingOutputProc<0>), 0);
  ASSERT_TRUE(qv::test::WaitForIdle(stream));
  // No chunk arrived, so there was no capacity to ask for; the end is still reported once.
  EXPECT_EQ(OutputSlot(0).ops(), std::vector<int32_t>{TRACE_OUT_END});
  EXPECT_FALSE(qv::test::FileExists(name));
}

// The capacity the host answers and the pieces it must then get of one 10-byte chunk. Zero and
// negative answers mean no limit, and 4 cuts the chunk into 4, 4 and 2.
struct RawDeliveryCase {
  int32_t capacity;
  std::vector<int32_t> deliveries;
};

TEST_F(CaptureStream, RawDataGoesToTheOutputCallbackInPiecesOfTheCapacity) {
  const RawDeliveryCase cases[] = {
      {0, {10}}, {-5, {10}}, {4, {4, 4, 2}}, {13, {10}}, {1, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}}};
  for (const RawDeliveryCase& c : cases) {
    std::string name = qv::test::UniqueName("raw_out");
    // With a record size of 1, the record count below equals the number of bytes delivered.
    ClassQuorvental stream(0, name.c_str(), 1, nullptr);
    InputSlot(0).Load(InputScript{7, CountingReads({10})});
    OutputSlot(0).Reset(c.capacity);
    EXPECT_EQ(stream.StartInputStream(0, ScriptedInputProc<0>, RecordingOutputProc<0>), 0);
    ASSERT_TRUE(qv::test::WaitForIdle(stream));
    EXPECT_EQ(OutputSlot(0).delivery_sizes(), c.deliveries) << c.capacity;
    EXPECT_EQ(OutputSlot(0).accepted_bytes(), BytesOf(CountingReads({10}))) << c.capacity;
    EXPECT_EQ(OutputSlot(0).ops().front(), TRACE_OUT_CAPACITY);  // one question per chunk
    EXPECT_EQ(OutputSlot(0).ops().back(), TRACE_OUT_END);
    EXPECT_EQ(stream.StatusInputStream(TRACE_STATUS_RECORDS, nullptr), 10);
    EXPECT_FALSE(qv::test::FileExists(name));
  }
}

TEST_F(CaptureStream, RefusedDeliveryDropsTheRestOfItsChunkOnly) {
  ClassQuorvental stream(0, qv::test::UniqueName("refused").c_str(), 1, nullptr);
  std::vector<qv::test::ScriptedRead> reads = CountingReads({10, 10});
  InputSlot(0).Load(InputScript{7, reads});
  // A capacity of 4, and a refusal of the delivery with index 1, the second one.
  OutputSlot(0).Reset(4, {1});
  EXPECT_EQ(stream.StartInputStream(0, ScriptedInputProc<0>, RecordingOutputProc<0>), 0);
  ASSERT_TRUE(qv::test::WaitForIdle(stream));
  // The first chunk stops after its refused second piece, so its last 2 bytes are not offered. The
  // second chunk comes whole, as 4, 4 and 2.
  EXPECT_EQ(OutputSlot(0).delivery_sizes(), (std::vector<int32_t>{4, 4, 4, 4, 2}));
  std::vector<uint8_t> expected(reads[0].bytes.begin(), reads[0].bytes.begin() + 4);
  expected.insert(expected.end(), reads[1].bytes.begin(), reads[1].bytes.end());
  EXPECT_EQ(OutputSlot(0).accepted_bytes(), expected);
  // 4 bytes of the first chunk and 10 of the second were taken. The input count below still
  // includes what was dropped.
  EXPECT_EQ(stream.StatusInputStream(TRACE_STATUS_RECORDS, nullptr), 14);  // accepted bytes
  EXPECT_EQ(stream.StatusInputStream(TRACE_STATUS_INPUT, nullptr), 20);
}

TEST_F(CaptureStream, OutputCallbackCaptureLeavesTheFileAsItWas) {
  std::string name = qv::test::UniqueName("kept");
  ClassQuorvental stream(0, name.c_str(), 13, nullptr);
  InputSlot(0).Load(InputScript{7, CountingReads({26})});
  ASSERT_EQ(stream.StartInputStream(0, ScriptedInputProc<0>), 0);
  ASSERT_TRUE(qv::test::WaitForIdle(stream));
  std::vector<uint8_t> before = qv::test::ReadWholeFile(name);

  InputSlot(0).Load(InputScript{7, CountingReads({39}), -9});
  OutputSlot(0).Reset(0);
  // The new-file flag has no effect on the file here, because an output callback takes the data
  // instead.
  ASSERT_EQ(
      stream.StartInputStream(TRACE_START_NEW_FILE, ScriptedInputProc<0>, RecordingOutputProc<0>),
      0);
  ASSERT_TRUE(qv::test::WaitForIdle(stream));
  EXPECT_EQ(qv::test::ReadWholeFile(name), before);
  EXPECT_EQ(OutputSlot(0).ends(), 1);
  int32_t first = 9, last = 9;
  EXPECT_EQ(stream.GetCurrentRange(&first, &last), 0);
  // The range still describes the file, 26 / 13 = 2 records with last index 1, while the status
  // below counts the 39 / 13 = 3 records given to the host.
  EXPECT_EQ(last, 1);
  EXPECT_EQ(stream.StatusInputStream(TRACE_STATUS_RECORDS, nullptr), 3);  // no header counted
}

TEST_F(CaptureStream, StopEndsTheCaptureAndTheReads) {
  std::string name = qv::test::UniqueName("stop");
  ClassQuorvental stream(0, name.c_str(), 13, nullptr);
  InputSlot(0).Load(Holding({13, 13}));
  OutputSlot(0).Reset(0);
  ASSERT_EQ(stream.StartInputStream(0, ScriptedInputProc<0>, RecordingOutputProc<0>), 0);
  // Four reads with two chunks scripted: the worker keeps asking an input that has nothing to
  // give.
  ASSERT_TRUE(WaitForReads(0, 4));
  EXPECT_EQ(State(stream), STREAM_RUNNING);
  EXPECT_EQ(stream.StopInputStream(), 0);
  EXPECT_EQ(State(stream), STREAM_IDLE);
  int reads = InputSlot(0).reads();
  // Leaves time for a stray read to show up; a worker that outlived the stop would raise the
  // count.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(InputSlot(0).reads(), reads);
  EXPECT_EQ(OutputSlot(0).ends(), 1);
  EXPECT_EQ(stream.StopInputStream(), 0);  // nothing left to stop
  EXPECT_EQ(OutputSlot(0).ends(), 1);
}

// Real timing: the stop lets the host settle 500 ms after the capture has ended.
TEST_F(CaptureStream, StopWaitsHalfASecondAfterTheCaptureEnds) {
  qv::test::fault::SetSleepScale(100);
  ClassQuorvental stream(0, qv::test::UniqueName("timing").c_str(), 13, nullptr);
  InputSlot(0).Load(Holding());
  OutputSlot(0).Reset(0);
  ASSERT_EQ(stream.StartInputStream(0, ScriptedInputProc<0>, RecordingOutputProc<0>), 0);
  EXPECT_EQ(stream.StopInputStream(), 0);
  Clock::time_point returned = Clock::now();
  ASSERT_EQ(OutputSlot(0).ends(), 1);
  EXPECT_GE(returned - OutputSlot(0).end_time(), std::chrono::milliseconds(500));

  Clock::time_point idle_stop = Clock::now();
  EXPECT_EQ(stream.StopInputStream(), 0);  // idle: returns at once
  EXPECT_LT(Clock::now() - idle_stop, std::chrono::milliseconds(100));
}

TEST_F(CaptureStream, StopDuringTheStartIsHonoured) {
  for (bool to_host : {false, true}) {
    std::string name = qv::test::UniqueName("early_stop");
    ClassQuorvental stream(0, name.c_str(), 13, nullptr);
    std::atomic<bool> format_asked{false};
    InputScript script = Holding({13});
    // Holds the format question open until the stop has been registered, so the stop falls inside
    // the start on each run and not just by luck of timing.
    script.on_format = [&] {
      format_asked = true;
      auto deadline = Clock::now() + std::chrono::seconds(10);
      while (State(stream) != STREAM_STOPPING && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    };
    InputSlot(0).Load(script);
    OutputSlot(0).Reset(0);
    int stop_result = 99;
    // Stops from a second thread, and not before the format question, since an earlier stop would
    // find an idle stream and do nothing.
    std::thread stopper([&] {
      while (!format_asked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      stop_result = stream.StopInputStream();
    });
    int start_result =
        to_host ? stream.StartInputStream(0, ScriptedInputProc<0>, RecordingOutputProc<0>)
                : stream.StartInputStream(0, ScriptedInputProc<0>);
    stopper.join();
    EXPECT_EQ(start_result, 0);
    EXPECT_EQ(stop_result, 0);
    EXPECT_EQ(State(stream), STREAM_IDLE);
    // The pending stop is seen before the first read, so the scripted chunk is not fetched.
    EXPECT_EQ(InputSlot(0).reads(), 0);
    if (to_host) {
      EXPECT_EQ(OutputSlot(0).ops(), std::vector<int32_t>{TRACE_OUT_END});
    } else {
      // Just the header: the file was made and closed off properly although no data came.
      EXPECT_EQ(ReadHeaderWords(name).totalLength, 32u);
      EXPECT_EQ(ReadHeaderWords(name).format, 7);  // the final header was written
    }
  }
}

TEST_F(CaptureStream, BusyStartKeepsTheRunningCapture) {
  std::string name = qv::test::UniqueName("busy");
  ClassQuorvental stream(0, name.c_str(), 13, nullptr);
  InputSlot(0).Load(Holding({13}));
  InputSlot(1).Load(InputScript{7, CountingReads({26})});
  OutputSlot(1).Reset(0);
  ASSERT_EQ(stream.StartInputStream(0, ScriptedInputProc<0>), 0);
  // A start on a busy stream returns 0 but is ignored: neither its callbacks nor its new-file flag
  // take effect.
  EXPECT_EQ(
      stream.StartInputStream(TRACE_START_NEW_FILE, ScriptedInputProc<1>, RecordingOutputProc<1>),
      0);
  int reads = InputSlot(0).reads();
  // Three further reads from slot 0 show that the first capture went on after the second start.
  ASSERT_TRUE(WaitForReads(0, reads + 3));
  EXPECT_EQ(stream.StopInputStream(), 0);
  EXPECT_EQ(InputSlot(1).format_questions(), 0);
  EXPECT_EQ(InputSlot(1).reads(), 0);
  EXPECT_TRUE(OutputSlot(1).ops().empty());
  EXPECT_EQ(ReadHeaderWords(name).recordCount, 1u);  // still written to the file
}

TEST_F(CaptureStream, ThreadThatCannotStartFailsTheStart) {
  std::string name = qv::test::UniqueName("nothread");
  ClassQuorvental stream(0, name.c_str(), 13, nullptr);
  InputSlot(0).Load(InputScript{7, CountingReads({13})});
  qv::test::fault::FailThreadStarts(1);
  EXPECT_EQ(stream.StartInputStream(0, ScriptedInputProc<0>), TRACE_E_FILE);
  EXPECT_EQ(State(stream), STREAM_IDLE);
  EXPECT_EQ(InputSlot(0).format_questions(), 0);
  EXPECT_FALSE(qv::test::FileExists(name));
  EXPECT_EQ(stream.StartInputStream(0, ScriptedInputProc<0>), 0);
  ASSERT_TRUE(qv::test::WaitForIdle(stream));
  EXPECT_EQ(ReadHeaderWords(name).recordCount, 1u);
}

TEST_F(CaptureStream, StartWithoutInputCallbackIsRefused) {
  std::string name = qv::test::UniqueName("noinput");
  ClassQuorvental stream(0, name.c_str(), 13, nullptr);
  // Both forms of the start check the input callback before they touch the state or the file.
  EXPECT_EQ(stream.StartInputStream(0, nullptr), TRACE_E_PARAM);
  EXPECT_EQ(stream.StartInputStream(0, nullptr, RecordingOutputProc<0>), TRACE_E_PARAM);
  EXPECT_EQ(State(stream), STREAM_IDLE);
  EXPECT_FALSE(qv::test::FileExists(name));
}

TEST_F(CaptureStream, DestroyingDuringACaptureFinishesIt) {
  for (bool to_host : {false, true}) {
    std::string name = qv::test::UniqueName("destroy");
    auto stream = std::make_unique<ClassQuorvental>(0, name.c_str(), 13, nullptr);
    InputSlot(0).Load(Holding({13, 26}));
    OutputSlot(0).Reset(0);
    ASSERT_EQ(to_host ? stream->StartInputStream(0, ScriptedInputProc<0>, RecordingOutputProc<0>)
                      : stream->StartInputStream(0, ScriptedInputProc<0>),
              0);
    // The third read begins after the second chunk was handled, so 13 + 26 = 39 bytes are through
    // by now.
    ASSERT_TRUE(WaitForReads(0, 3));
    // The destruction waits for the worker, so the file and the counts can be examined straight
    // away.
    stream.reset();
    int reads = InputSlot(0).reads();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(InputSlot(0).reads(), reads);  // the worker is gone
    if (to_host) {
      EXPECT_EQ(OutputSlot(0).ends(), 1);
      EXPECT_EQ(OutputSlot(0).accepted_bytes().size(), 39u);
    } else {
      // 32 + 39 bytes: the final header covers the three records written before the destruction.
      EXPECT_EQ(ReadHeaderWords(name).totalLength, 71u);
      EXPECT_EQ(ReadHeaderWords(name).recordCount, 3u);
    }
  }
}

// A host that stops or destroys its own stream from inside one of the
// capture's callbacks, on the worker. The classic callbacks carry no user
// pointer, so the scene is one global; the host acts once, the first time the
// chosen callback runs after the second read began (or at the format
// question), or, with `act_after_stop`, once a host thread's stop is pending.
enum class Inside { kFormat, kRead, kCapacity, kDelivery, kAddressMap, kEnd };

// Shared between the test and the worker. The plain fields are set before the start, and what
// changes during the capture is atomic. It lives on the test's stack, so it must outlast the last
// callback, which is what the busy count is for.
struct OwnCallScene {
  Inside inside = Inside::kRead;
  bool destroy = false;
  int32_t format = 7;
  std::vector<uint8_t> chunk;   // every read delivers it
  int32_t chunk_units = 0;      // the read's result
  bool hold = false;            // the input never ends by itself
  bool act_after_stop = false;  // the act waits until a stop is pending
  ClassQuorvental* stream = nullptr;
  int32_t handle = -1;
  std::atomic<bool> acted{false};
  std::atomic<bool> awaiting_stop{false};  // the act waits for the host's stop now
  std::atomic<int> calls_after_act{0};     // of any callback, after the one that acted
  // The stop's result, or the handle's look-up after the destruction.
  std::atomic<int> act_result{99};
  std::atomic<int> reads{0}, reads_after_act{0}, ends{0};
  std::atomic<int> busy{0};  // callbacks under way: the test lets go of the scene at 0
};
// Must point to a scene before a capture with these callbacks starts, because InCallback
// dereferences it unchecked. It is cleared when no callback is under way.
std::atomic<OwnCallScene*> scene{nullptr};

// Each callback holds one while it runs.
class InCallback {
 public:
  InCallback() : scene_(*scene.load()) {
    ++scene_.busy;
    // The callback that acts does not count itself: the flag is still false when it enters.
    if (scene_.acted) ++scene_.calls_after_act;
  }
  ~InCallback() { --scene_.busy; }
  OwnCallScene& operator*() const { return scene_; }

 private:
  OwnCallScene& scene_;
};

void ActOnce(OwnCallScene& own, Inside where) {
  // The exchange runs just for the chosen callback, so others do not use up the one act. It also
  // sets the flag before the act, so whatever enters from then on is counted as coming after it.
  if (own.inside != where || own.acted.exchange(true)) return;
  auto deadline = Clock::now() + std::chrono::seconds(10);
  // Tells the host thread that the act is waiting. The loop then lasts until that thread's stop
  // shows as pending, or until the deadline.
  own.awaiting_stop = own.act_after_stop;
  while (own.act_after_stop && Clock::now() < deadline &&
         qv::capture::StatusInputStream(own.handle, TRACE_STATUS_STATE) != STREAM_STOPPING) {
    std::this_thread::yield();
  }
  if (own.destroy) {
    delete own.stream;
    // Asked through the saved handle, because the object is gone. The expected answer is
    // TRACE_E_NOOBJECT.
    own.act_result = qv::capture::StatusInputStream(own.handle, TRACE_STATUS_STATE);
  } else {
    // Runs on the worker itself, so it must not wait for the capture to end: that would be waiting
    // for its own thread.
    own.act_result = own.stream->StopInputStream();
  }
}

int32_t OwnInput(int32_t op, int32_t count, uint8_t* data, int32_t* out) {
  InCallback call;
  OwnCallScene& own = *call;
  if (op == TRACE_IN_FORMAT) {
    *out = own.format;
    ActOnce(own, Inside::kFormat);
    return 0;
  }
  if (own.acted) ++own.reads_after_act;
  // The increment comes first in the condition, so it happens on each read. When the act belongs
  // to the end, three reads deliver and the fourth ends the input.
  if (++own.reads > 3 && own.inside == Inside::kEnd && !own.hold) return TRACE_INPUT_END;
  std::memcpy(data, own.chunk.data(), std::min<size_t>(own.chunk.size(), count));
  // Acts after the data was copied, so this read still returns its chunk and the chunk still
  // reaches the file. Two reads of 13 bytes give 32 + 26 = 58 bytes.
  if (own.reads >= 2) ActOnce(own, Inside::kRead);
  return own.chunk_units;
}

int32_t OwnOutput(int32_t op, int32_t, uint8_t*) {
  InCallback call;
  OwnCallScene& own = *call;
  if (op == TRACE_OUT_END) {
    // The act comes before the count, so a test that sees the end counted knows the act is over.
    ActOnce(own, Inside::kEnd);
    ++own.ends;
  } else if (own.reads >= 2) {
    // Waits for the second read, so the first chunk has passed through undisturbed before the
    // stream is stopped or destroyed.
    ActOnce(own, op == TRACE_OUT_CAPACITY ? Inside::kCapacity : Inside::kDelivery);
  }
  // As an answer to the capacity question, 0 means no limit; as an answer to a delivery, it means
  // accepted.
  return 0;  // takes everything
}

int32_t OwnAddressMap(int32_t, uint8_t*, uint8_t*) {
  InCallback call;
  if ((*call).reads >= 2) ActOnce(*call, Inside::kAddressMap);
  // The address is left as it is; this callback is just a place to act from.
  return 0;
}

// Where the act happens and what makes that callback run: a file capture has no output callback,
// and the address map needs a serial stream with a mapped field.
struct OwnCallCase {
  Inside inside;
  bool to_file;
  bool serial;
};

// Stop: it asks and returns 0 at once, the capture ends after the current
// pass, and the stream takes a new capture. Destruction: the handle is gone at
// once, no callback runs again (no read, delivery, map or TRACE_OUT_END), and
// the worker still finishes the file with its final header before it frees
// the object.
TEST_F(CaptureStream, HostStopsOrDestroysItsStreamFromItsOwnCallbacks) {
  const OwnCallCase cases[] = {{Inside::kFormat, true, false},    {Inside::kRead, true, false},
                               {Inside::kRead, false, false},     {Inside::kCapacity, false, false},
                               {Inside::kDelivery, false, false}, {Inside::kAddressMap, true, true},
                               {Inside::kEnd, false, false}};
  std::vector<uint64_t> words =
      qv::synth::SerialEncoder().Absolute(0x1000).Mapped().Step(3).Words();
  for (const OwnCallCase& c : cases) {
    for (bool destroy : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "inside " << static_cast<int>(c.inside)
                                        << (destroy ? ", destroy" : ", stop"));
      OwnCallScene own;
      own.inside = c.inside;
      own.destroy = destroy;
      own.format = c.serial ? TRACE_FORMAT_SERIAL : 7;
      own.chunk = c.serial ? qv::synth::WordsToBytes(words) : BytesOf(CountingReads({13}));
      own.chunk_units = c.serial ? static_cast<int32_t>(words.size()) : 13;
      scene.store(&own);
      std::string name = qv::test::UniqueName("own_call");
      int32_t live = qv::test::LiveStreamCount();
      own.stream = new ClassQuorvental(0, name.c_str(), 13, OwnAddressMap);
      own.handle = qv::test::HandleOf(*own.stream);
      ASSERT_EQ(
          qv::capture::StartInputStream(own.handle, 0, OwnInput, c.to_file ? nullptr : OwnOutput),
          0);
      auto deadline = Clock::now() + std::chrono::seconds(10);
      auto finished = [&] {
        bool ended = destroy ? qv::test::LiveStreamCount() == live  // the worker let go
                             : State(*own.stream) == STREAM_IDLE && (c.to_file || own.ends == 1);
        return ended && own.busy == 0;
      };
      while (!finished() && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ASSERT_TRUE(finished());
      EXPECT_TRUE(own.acted);
      EXPECT_EQ(own.act_result, destroy ? TRACE_E_NOOBJECT : 0);
      if (!destroy) {
        ASSERT_TRUE(qv::test::WaitForIdle(*own.stream));
      }
      EXPECT_EQ(own.reads_after_act, 0);
      if (destroy) {
        EXPECT_EQ(own.calls_after_act, 0);
      }
      bool ended_by_host = !c.to_file && (!destroy || c.inside == Inside::kEnd);
      EXPECT_EQ(own.ends, ended_by_host ? 1 : 0);
      int expected_reads = c.inside == Inside::kFormat ? 0 : c.inside == Inside::kEnd ? 4 : 2;
      EXPECT_EQ(own.reads, expected_reads);
      if (c.to_file) {
        qv::test::HeaderWords h = ReadHeaderWords(name);
        EXPECT_EQ(h.recordCount, (h.totalLength - 32) / 13);
        if (!c.serial) {
          EXPECT_EQ(h.totalLength, 32u + 13u * expected_reads);
        }
        if (c.serial) {
          EXPECT_GT(h.recordCount, 0u);
        }
      }
      if (!destroy) {
        // The worker that stopped is joined by the next start.
        own.inside = Inside::kEnd;
        own.acted = true;
        own.reads = 3;
        EXPECT_EQ(own.stream->StartInputStream(0, OwnInput, OwnOutput), 0);
        EXPECT_TRUE(qv::test::WaitForIdle(*own.stream));
        delete own.stream;
      }
      scene.store(nullptr);
    }
  }
}

// A host thread waits on a stream while one of its callbacks destroys it: a
// stop whose TRACE_OUT_END destroys the stream, a stop pending while a read
// destroys it, and a poll of the state. The stop returns 0, the poll ends on
// TRACE_E_NOOBJECT, neither touches the freed object, and no callback follows.
TEST_F(CaptureStream, HostThreadWaitsOnAStreamItsCallbackDestroys) {
  struct Case {
    Inside inside;
    bool to_file;
    bool stops;  // else it polls
  };
  const Case cases[] = {{Inside::kEnd, false, true},
                        {Inside::kRead, true, true},
                        {Inside::kRead, true, false},
                        {Inside::kDelivery, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "inside " << static_cast<int>(c.inside) << (c.stops ? ", stop" : ", poll"));
    OwnCallScene own;
    own.inside = c.inside;
    own.destroy = true;
    own.hold = true;
    own.act_after_stop = c.stops && c.inside == Inside::kRead;
    own.chunk = BytesOf(CountingReads({13}));
    own.chunk_units = 13;
    scene.store(&own);
    std::string name = qv::test::UniqueName("waited_on");
    int32_t live = qv::test::LiveStreamCount();
    own.stream = new ClassQuorvental(0, name.c_str(), 13, nullptr);
    own.handle = qv::test::HandleOf(*own.stream);
    ASSERT_EQ(
        qv::capture::StartInputStream(own.handle, 0, OwnInput, c.to_file ? nullptr : OwnOutput), 0);
    auto deadline = Clock::now() + std::chrono::seconds(10);
    // A pending stop must meet the act inside its read, not end the capture before it.
    while ((own.act_after_stop ? !own.awaiting_stop : own.reads < 1) && Clock::now() < deadline) {
      std::this_thread::yield();
    }
    if (c.stops) {
      EXPECT_EQ(qv::capture::StopInputStream(own.handle), 0);
    } else {
      int answer = 0;
      while (answer != TRACE_E_NOOBJECT && Clock::now() < deadline) {
        answer = qv::capture::StatusInputStream(own.handle, TRACE_STATUS_STATE);
      }
      EXPECT_EQ(answer, TRACE_E_NOOBJECT);
    }
    while ((qv::test::LiveStreamCount() != live || own.busy != 0) && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(qv::test::LiveStreamCount(), live);
    EXPECT_TRUE(own.acted);
    EXPECT_EQ(own.calls_after_act, 0);
    if (c.to_file) {
      EXPECT_EQ(ReadHeaderWords(name).totalLength, 32u + 13u * own.reads);
    }
    scene.store(nullptr);
  }
}

TEST_F(CaptureStream, CapturesRunOneAfterAnotherOnOneObject) {
  std::string name = qv::test::UniqueName("series");
  ClassQuorvental stream(0, name.c_str(), 13, nullptr);
  for (int capture = 1; capture <= 3; ++capture) {
    InputSlot(0).Load(InputScript{7, CountingReads({13})});
    ASSERT_EQ(stream.StartInputStream(0, ScriptedInputProc<0>), 0);
    ASSERT_TRUE(qv::test::WaitForIdle(stream));
    EXPECT_EQ(InputSlot(0).format_questions(), 1);
    // The input count starts again with each capture, while the record count in the file grows
    // from 1 to 3, because a start without the new-file flag appends.
    EXPECT_EQ(stream.StatusInputStream(TRACE_STATUS_INPUT, nullptr), 13);  // counts anew
    EXPECT_EQ(ReadHeaderWords(name).recordCount, static_cast<uint32_t>(capture));
  }
}

// Host threads poll the status and read the range while two captures run; the
// readers see the range of the capture's start and never disturb the totals.
TEST_F(CaptureStream, HostThreadsPollRunningCaptures) {
  std::string name = qv::test::UniqueName("polled");
  ClassQuorvental to_file(0, name.c_str(), 13, nullptr);
  ClassQuorvental to_host(0, qv::test::UniqueName("polled_host").c_str(), 13, nullptr);
  // Forty chunks of one record each, after which the capture stays open for the pollers.
  InputSlot(0).Load(Holding(std::vector<size_t>(40, 13)));
  InputSlot(1).Load(Holding(std::vector<size_t>(40, 13)));
  OutputSlot(1).Reset(26);
  ASSERT_EQ(to_file.StartInputStream(0, ScriptedInputProc<0>), 0);
  ASSERT_EQ(to_host.StartInputStream(0, ScriptedInputProc<1>, RecordingOutputProc<1>), 0);

  std::atomic<bool> done{false};
  std::atomic<int> bad_ranges{0}, backwards{0};
  std::vector<std::thread> pollers;
  for (int i = 0; i < 4; ++i) {
    pollers.emplace_back([&] {
      int last_input = 0;
      while (!done) {
        int input = to_file.StatusInputStream(TRACE_STATUS_INPUT, nullptr);
        // Each poller compares with its own previous value: within one capture the input count may
        // stand still but not fall.
        if (input < last_input) ++backwards;
        last_input = input;
        to_file.StatusInputStream(TRACE_STATUS_RECORDS, nullptr);
        to_host.StatusInputStream(TRACE_STATUS_RECORDS, nullptr);
        to_host.StatusInputStream(TRACE_STATUS_STATE, nullptr);
        // Preset to 9, so a call that leaves them unset counts as a bad range. The right answer is
        // 0 and -1, since the file held no records when the capture started.
        int32_t first = 9, last = 9;
        to_file.GetCurrentRange(&first, &last);
        if (first != 0 || last != -1) ++bad_ranges;
      }
    });
  }
  // By read 42 the forty chunks have been handled, so the pollers have overlapped the whole input.
  ASSERT_TRUE(WaitForReads(0, 42));
  ASSERT_TRUE(WaitForReads(1, 42));
  done = true;
  for (std::thread& poller : pollers) poller.join();
  EXPECT_EQ(to_file.StopInputStream(), 0);
  EXPECT_EQ(to_host.StopInputStream(), 0);
  EXPECT_EQ(bad_ranges, 0);
  EXPECT_EQ(backwards, 0);
  EXPECT_EQ(ReadHeaderWords(name).recordCount, 40u);
  EXPECT_EQ(ReadHeaderWords(name).recordSize, 13u);
  // 40 * 13 = 520 bytes. The capacity of 26 exceeds a chunk, so it does not split any.
  EXPECT_EQ(OutputSlot(1).accepted_bytes().size(), 520u);
  EXPECT_EQ(to_host.StatusInputStream(TRACE_STATUS_RECORDS, nullptr), 40);
}

// An input that answers 13 bytes or nothing per read, as scripted, and notes
// when each read came; `endless` answers 13 bytes until the capture stops.
class TimedInput {
 public:
  static void Load(std::vector<bool> delivers, bool endless = false) {
    // The worker records times while the test reads them, so each access to the shared state takes
    // the lock.
    std::lock_guard<std::mutex> lock(mutex_);
    delivers_ = std::move(delivers);
    endless_ = endless;
    times_.clear();
  }
  static int32_t Proc(int32_t op, int32_t, uint8_t* data, int32_t* out) {
    if (op == TRACE_IN_FORMAT) {
      *out = TRACE_FORMAT_RAW;
      return 0;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // The number of earlier reads is also this read's place in the script, so no separate counter
    // is needed.
    size_t index = times_.size();
    times_.push_back(Clock::now());
    if (!endless_ && index >= delivers_.size()) return TRACE_INPUT_END;
    if (!endless_ && !delivers_[index]) return 0;
    // Filled with the read's index, so the chunks differ from one another.
    std::memset(data, static_cast<int>(index), 13);
    return 13;
  }
  // Returns a copy, since the worker may add times while the caller looks at them.
  static std::vector<Clock::time_point> times() {
    std::lock_guard<std::mutex> lock(mutex_);
    return times_;
  }

 private:
  static inline std::mutex mutex_;
  static inline std::vector<bool> delivers_;
  static inline bool endless_ = false;
  static inline std::vector<Clock::time_point> times_;
};

// Real timing, stretched: the pause is 100 ms, so a read that follows one at
// once is far inside it.
constexpr auto kStretchedPause = std::chrono::milliseconds(100);

// Whether each read was followed by a pause before the next one.
std::vector<bool> PausesAfterEachRead(ClassQuorvental& stream, std::vector<bool> delivers) {
  // Loading clears the recorded times, so it has to come before the start.
  TimedInput::Load(delivers);
  EXPECT_EQ(stream.StartInputStream(0, TimedInput::Proc), 0);
  EXPECT_TRUE(qv::test::WaitForIdle(stream));
  std::vector<Clock::time_point> times = TimedInput::times();
  std::vector<bool> paused;
  // Each gap belongs to the read before it. Four scripted reads and the one that ends the input
  // give five times and so four answers.
  for (size_t i = 1; i < times.size(); ++i)
    paused.push_back(times[i] - times[i - 1] >= kStretchedPause);
  return paused;
}

TEST_F(CaptureStream, ReadPacingChoosesWhichReadsArePausedAfter) {
  qv::test::fault::SetSleepScale(500);
  std::string name = qv::test::UniqueName("pacing");
  ClassQuorvental stream(0, name.c_str(), 13, nullptr);
  const std::vector<bool> delivers = {true, true, false, true};
  using Paused = std::vector<bool>;
  EXPECT_EQ(PausesAfterEachRead(stream, delivers), (Paused{true, true, true, true}));  // default

  EXPECT_EQ(stream.SetReadPacing(TRACE_PACING_WHEN_IDLE), 0);
  EXPECT_EQ(stream.SetReadPacing(2), TRACE_E_PARAM);  // and the mode stays
  EXPECT_EQ(stream.SetReadPacing(-1), TRACE_E_PARAM);
  for (int capture = 0; capture < 2; ++capture) {  // kept across captures
    EXPECT_EQ(PausesAfterEachRead(stream, delivers), (Paused{false, false, true, false}));
  }
  EXPECT_EQ(ReadHeaderWords(name).recordCount, 9u);  // every delivery is on file

  EXPECT_EQ(stream.SetReadPacing(TRACE_PACING_EVERY_READ), 0);
  EXPECT_EQ(PausesAfterEachRead(stream, delivers), (Paused{true, true, true, true}));
}

TEST_F(CaptureStream, ReadPacingChangesDuringACapture) {
  qv::test::fault::SetSleepScale(500);
  auto stream = std::make_unique<ClassQuorvental>(0, qv::test::UniqueName("pacing_live").c_str(),
                                                  13, nullptr);
  TimedInput::Load({}, true);
  ASSERT_EQ(stream->StartInputStream(0, TimedInput::Proc), 0);
  size_t paced_from = TimedInput::times().size();
  std::this_thread::sleep_for(kStretchedPause * 3);
  EXPECT_LE(TimedInput::times().size(), paced_from + 4);
  EXPECT_EQ(stream->SetReadPacing(TRACE_PACING_WHEN_IDLE), 0);
  size_t unpaced_from = TimedInput::times().size();
  // Ten pauses' time holds at most ten paced reads; unpaced, many more come.
  auto deadline = Clock::now() + kStretchedPause * 10;
  while (TimedInput::times().size() < unpaced_from + 50 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_GE(TimedInput::times().size(), unpaced_from + 50);
  stream.reset();  // ends the capture without the stop's settling time
}

}  // namespace
