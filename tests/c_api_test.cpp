// The C interface: the same objects, handles, constants and results as the
// classes, each function reaching its own class's objects only.
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <quorvental/quorvental.h>
#include <quorvental/quorvental_c.h>

#include "c_api/c_forms.h"
#include "c_api/c_host.h"
#include "frame/frame.h"
#include "support/seams.h"
#include "support/test_support.h"
#include "synth/serial_encoder.h"

namespace {

using qv::test::HandleOf;

// Both tables expand the same constants.inc, one compiled as C and one as C++, so entry i must be
// the same constant in each. The count is checked first to keep the loop inside both arrays, and
// the names show that the two lists are in step.
TEST(CApi, ConstantsHaveTheSameValuesInC) {
  const QvNamedConstant cpp_constants[] = {
#define QV_CONSTANT(name) {#name, static_cast<int64_t>(name)},
#include "c_api/constants.inc"
#undef QV_CONSTANT
  };
  ASSERT_EQ(qv_c_constant_count, std::size(cpp_constants));
  for (size_t i = 0; i < qv_c_constant_count; ++i) {
    EXPECT_STREQ(qv_c_constants[i].name, cpp_constants[i].name);
    EXPECT_EQ(qv_c_constants[i].value, cpp_constants[i].value) << cpp_constants[i].name;
  }
}

// The class whose objects a function may reach; handles of the other two must be refused.
enum class Owner { kStream, kBuffer, kLargeBuffer };

struct Call {
  const char* name;
  Owner owner;
  // Takes the handle alone. The other arguments are fixed inside, so one loop can drive functions
  // of different signatures.
  std::function<int(int32_t)> run;
};

// Answers the end of input whatever it is asked, so a start that did get through would have no
// data to capture.
int32_t EndAtOnce(int32_t op, int32_t, uint8_t*, int32_t* out) {
  if (op == TRACE_IN_FORMAT) *out = TRACE_FORMAT_RAW;
  return TRACE_INPUT_END;
}
int32_t Accept(int32_t, int32_t count, uint8_t*) {
  return count;
}
int32_t IgnoreLimit(int32_t, int32_t, int32_t, int32_t) {
  return 0;
}

// Every function that takes a handle, with arguments that are valid for its
// class, so a call routed to the wrong object fails its check, not the program.
std::vector<Call> EveryCall() {
  // Static, because the lambdas run after EveryCall has returned and use these without capturing
  // them. The contents are not checked; 64 bytes leave room for the one 13-byte record that the
  // put calls read.
  static uint8_t bytes[64];
  static uint32_t u32;
  static int32_t i32a, i32b;
  static int64_t i64a, i64b, i64c;
  const Owner s = Owner::kStream, b = Owner::kBuffer, l = Owner::kLargeBuffer;
  return {
      {"qv_stream_start_input_stream", s,
       [](int32_t h) { return qv_stream_start_input_stream(h, 0, EndAtOnce, Accept); }},
      {"qv_stream_start_with_context", s,
       [](int32_t h) {
         // A live stream answers a null input with TRACE_E_PARAM, so the TRACE_E_NOOBJECT expected
         // for a foreign handle also shows that the handle is judged before the arguments.
         return qv_stream_start_with_context(h, 0, nullptr, nullptr, nullptr, bytes);
       }},
      {"qv_stream_status_input_stream", s,
       [](int32_t h) { return qv_stream_status_input_stream(h, TRACE_STATUS_STATE, nullptr); }},
      {"qv_stream_stop_input_stream", s, [](int32_t h) { return qv_stream_stop_input_stream(h); }},
      {"qv_stream_set_sync_value", s, [](int32_t h) { return qv_stream_set_sync_value(h, &u32); }},
      {"qv_stream_get_sync_value", s, [](int32_t h) { return qv_stream_get_sync_value(h, &u32); }},
      {"qv_stream_set_output_file_name", s,
       [](int32_t h) { return qv_stream_set_output_file_name(h, "c_api_other.qvd"); }},
      {"qv_stream_get_current_range", s,
       [](int32_t h) { return qv_stream_get_current_range(h, &i32a, &i32b); }},
      {"qv_stream_get_records", s, [](int32_t h) { return qv_stream_get_records(h, 0, 0, bytes); }},
      {"qv_stream_set_read_pacing", s,
       [](int32_t h) { return qv_stream_set_read_pacing(h, TRACE_PACING_WHEN_IDLE); }},
      {"qv_stream_inform", s,
       [](int32_t h) { return qv_stream_inform(h, TRACE_INFORM_GET, 0, &u32, nullptr, nullptr); }},
      {"qv_buffer_put_records", b, [](int32_t h) { return qv_buffer_put_records(h, bytes, 1); }},
      {"qv_buffer_get_current_range", b,
       [](int32_t h) { return qv_buffer_get_current_range(h, &i32a, &i32b); }},
      {"qv_buffer_get_total_range", b,
       [](int32_t h) { return qv_buffer_get_total_range(h, &i32a, &i32b, &u32); }},
      {"qv_buffer_get_records", b, [](int32_t h) { return qv_buffer_get_records(h, 0, 0, bytes); }},
      {"qv_buffer_reset_buffer", b, [](int32_t h) { return qv_buffer_reset_buffer(h); }},
      {"qv_buffer_get_wrap_count", b, [](int32_t h) { return qv_buffer_get_wrap_count(h); }},
      {"qv_buffer_limit_trigger", b,
       [](int32_t h) { return qv_buffer_limit_trigger(h, TRACE_LIMIT_OFF, IgnoreLimit); }},
      {"qv_large_buffer_put_records", l,
       [](int32_t h) { return qv_large_buffer_put_records(h, bytes, 1); }},
      {"qv_large_buffer_get_current_range", l,
       [](int32_t h) { return qv_large_buffer_get_current_range(h, &i64a, &i64b); }},
      {"qv_large_buffer_get_total_range", l,
       [](int32_t h) { return qv_large_buffer_get_total_range(h, &i64a, &i64b, &i64c); }},
      {"qv_large_buffer_get_records", l,
       [](int32_t h) { return qv_large_buffer_get_records(h, 0, 0, bytes); }},
      {"qv_large_buffer_reset_buffer", l,
       [](int32_t h) { return qv_large_buffer_reset_buffer(h); }},
      {"qv_large_buffer_get_wrap_count", l,
       [](int32_t h) { return qv_large_buffer_get_wrap_count(h); }},
  };
}

// Makes one object of each class and tries each function on the two it does not own and on a
// handle that was never given out. Afterwards it checks that the destroy functions, too, act on
// their own class only.
TEST(CApi, EachFunctionAnswersNoObjectForHandlesOfOtherClasses) {
  int32_t stream = qv_stream_create(0, "c_api_stream.qvd", 13, nullptr);
  int32_t ring = qv_buffer_create(0, 1300, 13, "c_api_ring.qvd");
  int32_t large = qv_large_buffer_create(0, 1300, 13, "c_api_large.qvd");
  ASSERT_GE(stream, 0);
  ASSERT_GE(ring, 0);
  ASSERT_GE(large, 0);
  const struct {
    Owner owner;
    int32_t handle;
  } objects[] = {{Owner::kStream, stream}, {Owner::kBuffer, ring}, {Owner::kLargeBuffer, large}};
  for (const Call& call : EveryCall()) {
    for (const auto& object : objects) {
      // On its own object the call would really act, for example start, stop or reset it, and
      // TRACE_E_NOOBJECT would be the wrong answer.
      if (object.owner == call.owner) continue;
      EXPECT_EQ(call.run(object.handle), TRACE_E_NOOBJECT) << call.name << " on " << object.handle;
    }
    // Handles count upwards and large is the newest, so 1000 above it no object exists yet.
    EXPECT_EQ(call.run(large + 1000), TRACE_E_NOOBJECT) << call.name << " on a handle never made";
  }
  // Asks for each object through its own class. Any answer but TRACE_E_NOOBJECT means it is still
  // found, whatever its state, in the order stream, ring, large.
  auto registered = [&] {
    return std::vector<bool>{
        qv_stream_status_input_stream(stream, TRACE_STATUS_STATE, nullptr) != TRACE_E_NOOBJECT,
        qv_buffer_get_wrap_count(ring) != TRACE_E_NOOBJECT,
        qv_large_buffer_get_wrap_count(large) != TRACE_E_NOOBJECT};
  };
  // Destroying through the wrong class leaves the object alone.
  qv_buffer_destroy(stream);
  qv_large_buffer_destroy(ring);
  qv_stream_destroy(large);
  EXPECT_EQ(registered(), std::vector<bool>({true, true, true}));
  // Through the right classes the same three calls do remove the objects, which shows that the
  // check above could have failed.
  qv_stream_destroy(stream);
  qv_buffer_destroy(ring);
  qv_large_buffer_destroy(large);
  EXPECT_EQ(registered(), std::vector<bool>({false, false, false}));
}

TEST(CApi, HandlesComeFromTheCounterTheClassesShare) {
  int32_t first = qv_buffer_create(0, 1300, 13, nullptr);
  ClassQuorvental stream(0, "c_api_shared.qvd", 13, nullptr);
  int32_t after = qv_large_buffer_create(0, 1300, 13, nullptr);
  ASSERT_GE(first, 0);
  // If the first handle is 5, the class object in between takes 6 and the large buffer gets 7.
  // This holds only while nothing else creates an object during the test.
  EXPECT_EQ(after, first + 2);
  // The object the class made is the one the C function reaches.
  EXPECT_NE(qv_stream_status_input_stream(first + 1, TRACE_STATUS_STATE, nullptr),
            TRACE_E_NOOBJECT);
  qv_buffer_destroy(first);
  qv_large_buffer_destroy(after);
}

// Each buffer has room for exactly the four records, so nothing is overwritten and record 0 stays
// the first. The ring is filled half through C and half through the class, and one C read must
// return both halves in order.
TEST(CApi, RecordsStoredThroughOneInterfaceReadBackThroughTheOther) {
  const uint8_t records[] = "0123456789abcdef";  // four 4-byte records
  uint8_t back[16] = {};
  ClassTraceBuffer ring(0, 4 * 4, 4, "c_api_round_ring.qvd");
  ASSERT_EQ(qv_buffer_put_records(HandleOf(ring), records, 2), 0);
  ASSERT_EQ(ring.PutRecords(records + 8, 2), 0);
  ASSERT_EQ(qv_buffer_get_records(HandleOf(ring), 0, 4, back), 0);
  EXPECT_EQ(std::memcmp(back, records, 16), 0);

  ClassTraceLargeBuffer large(0, 4 * 4, 4, "c_api_round_large.qvd");
  ASSERT_EQ(large.PutRecords(records, 4), 0);
  int64_t first = -1, count = -1;
  ASSERT_EQ(qv_large_buffer_get_current_range(HandleOf(large), &first, &count), 0);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(count, 4);
  // The ring's read left these very bytes in the buffer; without clearing them a read that stored
  // nothing would pass.
  std::memset(back, 0, sizeof back);
  ASSERT_EQ(qv_large_buffer_get_records(HandleOf(large), 1, 3, back), 0);
  // Three records from index 1 are bytes 4 to 15 of the input, 12 in all.
  EXPECT_EQ(std::memcmp(back, records + 4, 12), 0);
}

// Polls every millisecond until the capture is over and gives up after 10 seconds, so a capture
// that hangs fails the test instead of blocking it. The steady clock keeps the limit free of
// changes to the system time.
bool WaitForIdle(int32_t handle) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (qv_stream_status_input_stream(handle, TRACE_STATUS_STATE, nullptr) != STREAM_IDLE) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Atomic, since the map may be called on the capture's thread while the test reads the count on
// its own.
std::atomic<int> own_map_calls{0};
// Leaves the address as it is, so a record mapped by the object's own map keeps its value, unlike
// one mapped by the C host.
int32_t CountingMap(int32_t, uint8_t*, uint8_t*) {
  ++own_map_calls;
  return 0;
}

// The value of each 13-byte record.
std::vector<uint32_t> RecordValues(const uint8_t* records, int32_t bytes) {
  std::vector<uint32_t> values;
  // Stops at the last whole record: 26 bytes give offsets 0 and 13, and a shorter remainder is
  // left out.
  for (int32_t at = 0; at + 13 <= bytes; at += 13) {
    uint32_t value;
    // Copied, not read through a pointer, because offsets such as 13 are not aligned for a
    // uint32_t.
    std::memcpy(&value, records + at, 4);
    values.push_back(value);
  }
  return values;
}

// A host written in C reaches its own state from every callback through the
// context; a null map leaves the object's own.
TEST(CApi, StartWithContextHandsTheContextToEveryCallback) {
  // Two records of 13 bytes with different contents, so a lost or swapped part would show.
  std::vector<uint8_t> raw(26);
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> words =
      qv::synth::WordsToBytes(qv::synth::SerialEncoder().Absolute(0x1000).Mapped().Words());
  struct Case {
    const char* name;
    bool serial, to_host, with_map;
  };
  // Each case picks the input, whether the host takes the output, and which map applies. The last
  // two differ only in the map.
  const Case cases[] = {{"raw to file", false, false, false},
                        {"raw to host", false, true, false},
                        {"serial, the host's map", true, true, true},
                        {"serial, the object's own map", true, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = qv::test::UniqueName("c_host");
    // The object always has a map of its own, so the cases can tell whether the host's map
    // replaces it.
    int32_t stream = qv_stream_create(0, name.c_str(), 13, CountingMap);
    auto host = std::make_unique<QvCHost>();
    const std::vector<uint8_t>& input = c.serial ? words : raw;
    host->data = input.data();
    host->size = static_cast<int32_t>(input.size());
    // Raw input comes in two reads of 13 bytes, serial input in a single read.
    host->chunk = c.serial ? host->size : 13;
    host->format = c.serial ? TRACE_FORMAT_SERIAL : 7;
    host->unit = c.serial ? 8 : 1;
    // Makes the host's map visible in the result: 0x1000 becomes 0x1100, where the object's own
    // map leaves 0x1000.
    host->map_add = 0x100;
    own_map_calls = 0;
    ASSERT_EQ(qv_c_host_start(stream, host.get(), c.to_host, c.with_map), 0);
    // The callbacks write to the host while the capture runs, so its fields are read only once the
    // stream is idle.
    ASSERT_TRUE(WaitForIdle(stream));
    EXPECT_EQ(host->served, host->size);
    EXPECT_EQ(host->ends, c.to_host ? 1 : 0);
    if (!c.serial && c.to_host) {
      EXPECT_EQ(std::vector<uint8_t>(host->delivered, host->delivered + host->delivered_bytes),
                raw);
    }
    if (!c.to_host) {
      // The 32-byte header and both records.
      EXPECT_EQ(qv::test::FileLength(name), 32 + 26);
    }
    if (c.serial) {
      uint32_t mapped = c.with_map ? 0x1100 : 0x1000;
      // The first record is the absolute address, which no map touches; only the second passes
      // through one.
      EXPECT_EQ(RecordValues(host->delivered, host->delivered_bytes),
                (std::vector<uint32_t>{0x1000, mapped}));
      EXPECT_EQ(host->map_calls, c.with_map ? 1 : 0);
      // Exactly one of the two maps is called, and only once.
      EXPECT_EQ(own_map_calls, c.with_map ? 0 : 1);
    }
    qv_stream_destroy(stream);
  }
}

TEST(CApi, StartWithContextRefusesAMissingInput) {
  int32_t stream = qv_stream_create(0, "c_api_no_input.qvd", 13, nullptr);
  // A valid context, so that the missing input is the only thing to refuse.
  int context = 0;
  EXPECT_EQ(qv_stream_start_with_context(stream, 0, nullptr, nullptr, nullptr, &context),
            TRACE_E_PARAM);
  // The refused start must leave the stream idle, not half started.
  EXPECT_EQ(qv_stream_status_input_stream(stream, TRACE_STATUS_STATE, nullptr), STREAM_IDLE);
  qv_stream_destroy(stream);
}

TEST(CApi, CreateGivesMinusOneWhenTheObjectCannotBeAllocated) {
  const std::function<int32_t()> creates[] = {
      [] { return qv_stream_create(0, nullptr, 13, nullptr); },
      [] { return qv_buffer_create(0, 1300, 13, nullptr); },
      [] { return qv_large_buffer_create(0, 1300, 13, nullptr); },
  };
  for (const auto& create : creates) {
    qv::test::FailAllocations(1);
    EXPECT_EQ(create(), qv::frame::kNoHandle);
    // Switched off again before the next round, so that the failure cannot hit an allocation of
    // the test itself.
    qv::test::FailAllocations(0);
  }
}

TEST(CApi, GetVersionAnswersForEveryClass) {
  int (*const get_version[])(int32_t, char*) = {qv_stream_get_version, qv_buffer_get_version,
                                                qv_large_buffer_get_version};
  for (auto get : get_version) {
    char text[38] = {};
    // A null text asks for the size needed: 37 characters and the terminator, which is the size of
    // the array above. TRACE_E_NOOBJECT stands in for a handle and names no object, so the version
    // is given without one.
    EXPECT_EQ(get(TRACE_E_NOOBJECT, nullptr), 38);
    ASSERT_EQ(get(TRACE_E_NOOBJECT, text), 0);
    EXPECT_STREQ(text, "Quorvental.DLL, version 1.00.05 (000)");
  }
}

}  // namespace
