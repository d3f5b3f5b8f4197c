// Bad arguments at the members of all three classes: handles that are not
// registered (a failed construction, an object destroyed through a copy), null
// pointers, negative and huge counts, and ranges whose end passes 32 or 64
// bits. Each gets its result code, changes nothing the host can see, calls no
// callback, and writes nothing into the host's memory: every output points
// into a block of guard bytes that must come back as it went.
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>
#include <quorvental/quorvental.h>

#include "frame/frame.h"
#include "ring_fixture.h"
#include "support/seams.h"
#include "support/test_support.h"

namespace {

using ringtest::Encode;
using ringtest::Numbers;
using ringtest::Span;

// Record size for the objects built here. A ring of 4 * kRecord, 52 bytes, has room for four
// records, which is where the limits in the ring tables come from.
constexpr uint32_t kRecord = 13;
constexpr int32_t kMin32 = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax32 = std::numeric_limits<int32_t>::max();
constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();
constexpr uint32_t kMaxU32 = std::numeric_limits<uint32_t>::max();

// Host memory that no call may write: outputs point into its middle.
struct Guarded {
  // intact() cannot see a write of this same value. It is not zero, so a call that clears an
  // output before refusing still shows.
  static constexpr uint8_t kGuard = 0xCD;
  // Calls are given addresses from byte 32 on, so 32 guard bytes lie in front of an output and 96
  // from its start to the end of the block. The alignment to 8 keeps int64_t outputs aligned at
  // offsets 0, 8 and 16.
  alignas(8) uint8_t bytes[128];
  Guarded() { std::memset(bytes, kGuard, sizeof bytes); }
  template <class T>
  T* at(size_t offset = 0) {
    // The offset counts bytes, not elements of T: at<int64_t>(8) is byte 40 of the block, right
    // behind an int64_t at offset 0.
    return reinterpret_cast<T*>(bytes + 32 + offset);
  }
  bool intact() const {
    // The whole block is compared, the addressed outputs included, so a write of the right size at
    // the right place counts as damage too.
    for (uint8_t b : bytes) {
      if (b != kGuard) return false;
    }
    return true;
  }
};

// Callbacks that only count: none may be called by a refused request.
int callbacks = 0;
int32_t CountedInput(int32_t, int32_t, uint8_t*, int32_t*) {
  ++callbacks;
  return TRACE_INPUT_END;
}
int32_t CountedOutput(int32_t, int32_t, uint8_t*) {
  ++callbacks;
  return 0;
}
int32_t CountedLimit(int32_t, int32_t, int32_t, int32_t) {
  ++callbacks;
  return 1;
}

// One table entry: a name for failure messages, and a call that gets the object and a fresh guard
// block and returns its result code as int. That common shape lets members with different
// signatures run through one loop.
template <class Object>
struct Call {
  std::string name;
  std::function<int(Object&, Guarded&)> run;
};

// Status kind 5 and Inform type 9 stand in the same list as the regular requests, so an object
// that is not registered has to answer TRACE_E_NOOBJECT for them too. In the generic lambdas the
// guard block has a dependent type, hence the `template` keyword before at<>.
std::vector<Call<ClassQuorvental>> StreamCalls() {
  return {
      {"StartInputStream", [](auto& s, auto&) { return s.StartInputStream(0, CountedInput); }},
      {"StartInputStream with output",
       [](auto& s, auto&) { return s.StartInputStream(0, CountedInput, CountedOutput); }},
      {"StatusInputStream records",
       [](auto& s, auto&) { return s.StatusInputStream(TRACE_STATUS_RECORDS, CountedInput); }},
      {"StatusInputStream input",
       [](auto& s, auto&) { return s.StatusInputStream(TRACE_STATUS_INPUT, nullptr); }},
      {"StatusInputStream state",
       [](auto& s, auto&) { return s.StatusInputStream(TRACE_STATUS_STATE, nullptr); }},
      {"StatusInputStream other kind",
       [](auto& s, auto&) { return s.StatusInputStream(5, nullptr); }},
      {"StopInputStream", [](auto& s, auto&) { return s.StopInputStream(); }},
      {"SetSyncValue", [](auto& s, auto& g) { return s.SetSyncValue(g.template at<uint32_t>()); }},
      {"GetSyncValue", [](auto& s, auto& g) { return s.GetSyncValue(g.template at<uint32_t>()); }},
      {"SetOutputFileName", [](auto& s, auto&) { return s.SetOutputFileName("elsewhere.qvd"); }},
      {"GetCurrentRange",
       [](auto& s, auto& g) {
         return s.GetCurrentRange(g.template at<int32_t>(), g.template at<int32_t>(4));
       }},
      {"GetRecords", [](auto& s, auto& g) { return s.GetRecords(0, 1, g.template at<uint8_t>()); }},
      {"Inform set",
       [](auto& s, auto& g) {
         return s.Inform(TRACE_INFORM_SET, 7, g.template at<uint32_t>(), nullptr, nullptr);
       }},
      {"Inform get",
       [](auto& s, auto& g) {
         return s.Inform(TRACE_INFORM_GET, 0, g.template at<uint32_t>(), nullptr, nullptr);
       }},
      {"Inform delete",
       [](auto& s, auto&) {
         // This entry and SetOutputFileName are why the test that runs the list compares the
         // capture file afterwards and looks for "elsewhere.qvd".
         return s.Inform(TRACE_INFORM_DELETE_FILE, 0, nullptr, nullptr, nullptr);
       }},
      {"Inform other type",
       [](auto& s, auto& g) {
         return s.Inform(9, 0, g.template at<uint32_t>(), nullptr, nullptr);
       }},
  };
}

// Slot is the integer type of the range outputs and Total that of the total: int32_t and uint32_t
// for ClassTraceBuffer, int64_t for both with ClassTraceLargeBuffer.
template <class Ring, class Slot, class Total>
std::vector<Call<Ring>> RingCalls() {
  // Static, so the lambdas can use it without a capture and it outlives this function; the
  // returned calls run after it has returned.
  static const std::vector<uint8_t> record = Encode({1}, kRecord);
  std::vector<Call<Ring>> calls = {
      {"PutRecords", [](auto& r, auto&) { return r.PutRecords(record.data(), 1); }},
      {"GetCurrentRange",
       [](auto& r, auto& g) {
         return r.GetCurrentRange(g.template at<Slot>(), g.template at<Slot>(8));
       }},
      {"GetTotalRange",
       [](auto& r, auto& g) {
         // The offsets fit the widest case: three int64_t outputs take bytes 32 to 55 of the block
         // and do not overlap.
         return r.GetTotalRange(g.template at<Slot>(), g.template at<Slot>(8),
                                g.template at<Total>(16));
       }},
      {"GetRecords", [](auto& r, auto& g) { return r.GetRecords(0, 1, g.template at<uint8_t>()); }},
      {"ResetBuffer", [](auto& r, auto&) { return r.ResetBuffer(); }},
      {"GetWrapCount", [](auto& r, auto&) { return r.GetWrapCount(); }},
  };
  // The lambda is compiled for ClassTraceBuffer alone; with an ordinary `if`, the large ring's
  // list would have to convert a lambda that calls LimitTrigger as well.
  if constexpr (std::is_same_v<Ring, ClassTraceBuffer>) {
    calls.push_back({"LimitTrigger",
                     [](auto& r, auto&) { return r.LimitTrigger(TRACE_LIMIT_ON, CountedLimit); }});
  }
  return calls;
}

// Runs every call on `object`, whose handle is not registered.
template <class Object>
void ExpectNoObject(Object& object, const std::vector<Call<Object>>& calls, const char* which) {
  for (const Call<Object>& call : calls) {
    // A new block and a zeroed counter for each call, so damage done by one is not reported again
    // under the names of those after it.
    Guarded host;
    callbacks = 0;
    EXPECT_EQ(call.run(object, host), TRACE_E_NOOBJECT) << which << ": " << call.name;
    EXPECT_TRUE(host.intact()) << which << ": " << call.name;
    EXPECT_EQ(callbacks, 0) << which << ": " << call.name;
  }
}

// An object whose construction failed, and one that names an object destroyed
// through another copy of it.
template <class Object, class... Args>
void ExpectNoObjectFor(const std::vector<Call<Object>>& calls, Args... args) {
  qv::test::FailAllocations(1);
  Object failed(args...);
  qv::test::FailAllocations(0);
  ExpectNoObject(failed, calls, "failed construction");
  auto victim = std::make_unique<Object>(args...);
  Object stale(*victim);
  victim.reset();
  ExpectNoObject(stale, calls, "destroyed through a copy");
}

TEST(BadArguments, UnregisteredHandlesAnswerNoObjectAndTouchNothing) {
  std::string capture = qv::test::UniqueName("unregistered");
  // 58 bytes: room for a 32-byte header and two records, all 0x11. The comparison afterwards
  // covers both constructions, the destruction and the calls on both objects.
  std::vector<uint8_t> file(32 + 2 * kRecord, 0x11);
  qv::test::WriteWholeFile(capture, file);
  ExpectNoObjectFor<ClassQuorvental>(StreamCalls(), 0u, capture.c_str(), kRecord, nullptr);
  EXPECT_EQ(qv::test::ReadWholeFile(capture), file);  // not deleted, not written
  EXPECT_FALSE(qv::test::FileExists("elsewhere.qvd"));

  // The temporary name string lives until the end of this full expression, so its c_str() stays
  // valid through both constructions inside the call.
  ExpectNoObjectFor<ClassTraceBuffer>(RingCalls<ClassTraceBuffer, int32_t, uint32_t>(), 0u,
                                      4 * kRecord, kRecord, qv::test::UniqueName("plain").c_str());
  ExpectNoObjectFor<ClassTraceLargeBuffer>(RingCalls<ClassTraceLargeBuffer, int64_t, int64_t>(), 0u,
                                           int64_t{4 * kRecord}, kRecord,
                                           qv::test::UniqueName("large").c_str());
}

// --- live objects -------------------------------------------------------------------

// What a host can see of a capture object.
struct StreamView {
  int32_t first, last;
  uint32_t sync, inform;
  int state;
  std::vector<uint8_t> records;
  bool operator==(const StreamView& o) const {
    return first == o.first && last == o.last && sync == o.sync && inform == o.inform &&
           state == o.state && records == o.records;
  }
};

// Reads the state through the public members, so two views taken around a refused call show
// whether it changed anything. The result codes are not checked; fields start at zero, so an
// output left unwritten compares equal instead of holding garbage. `last + 1` is 32-bit
// arithmetic: use this on captures whose last index is below kMax32.
StreamView View(ClassQuorvental& stream) {
  StreamView view{};
  stream.GetCurrentRange(&view.first, &view.last);
  stream.GetSyncValue(&view.sync);
  stream.Inform(TRACE_INFORM_GET, 0, &view.inform, nullptr, nullptr);
  view.state = stream.StatusInputStream(TRACE_STATUS_STATE, nullptr);
  // A negative last index means no records to read. With last 9 the buffer is 10 * 13 = 130 bytes.
  if (view.last >= 0) {
    view.records.resize(static_cast<size_t>(view.last + 1) * kRecord);
    stream.GetRecords(0, view.last + 1, view.records.data());
  }
  return view;
}

// What a host can see of a ring: range, total, wrap count and every record.
template <class R>
std::vector<int64_t> View(R& ring) {
  // The first four entries are fixed and the record numbers follow, so vectors from the same ring
  // can be compared directly. An empty range leaves just those four.
  ringtest::Range range = ring.Current();
  std::vector<int64_t> view = {range.first, range.count, ring.Total(), ring.Wraps()};
  if (range.count > 0) {
    std::vector<uint8_t> bytes(static_cast<size_t>(range.count) * kRecord);
    EXPECT_EQ(ring.Get(range.first, range.count, bytes.data()), 0);
    for (int n : Numbers(bytes, kRecord)) view.push_back(n);
  }
  return view;
}

// A capture file of ten records, with a header that may claim more.
std::string CaptureFile(int32_t last) {
  std::string name = qv::test::UniqueName("capture");
  std::vector<uint8_t> file(32);
  // Eight words make the 32-byte header. The second is the total length, 32 + 130 = 162, and the
  // fourth the record count. The sixth is the last index: 9 agrees with the ten records, a larger
  // value claims records the file does not have.
  uint32_t words[8] = {7, 32 + 10 * kRecord,           kRecord, 10,
                       0, static_cast<uint32_t>(last), 0,       0x01000000};
  std::memcpy(file.data(), words, sizeof words);
  // The body bytes run from 0 to 129 without repeating, so a read from a wrong offset gives
  // different bytes.
  for (int i = 0; i < 10 * static_cast<int>(kRecord); ++i) file.push_back(static_cast<uint8_t>(i));
  qv::test::WriteWholeFile(name, file);
  return name;
}

TEST(BadArguments, NullPointersAreRefusedAndChangeNothing) {
  ClassQuorvental stream(0, CaptureFile(9).c_str(), kRecord, nullptr);
  StreamView before = View(stream);
  const std::vector<std::pair<std::string, std::function<int()>>> stream_calls = {
      {"SetSyncValue", [&] { return stream.SetSyncValue(nullptr); }},
      {"GetSyncValue", [&] { return stream.GetSyncValue(nullptr); }},
      {"SetOutputFileName", [&] { return stream.SetOutputFileName(nullptr); }},
      {"StartInputStream", [&] { return stream.StartInputStream(0, nullptr); }},
      {"StartInputStream with output",
       [&] { return stream.StartInputStream(0, nullptr, CountedOutput); }},
  };
  // The view is compared after each call rather than once at the end, so a failure names the call
  // that changed something.
  for (const auto& [name, call] : stream_calls) {
    callbacks = 0;
    EXPECT_EQ(call(), TRACE_E_PARAM) << name;
    EXPECT_EQ(View(stream), before) << name;
    EXPECT_EQ(callbacks, 0) << name;
  }
  // Optional outputs are skipped; a null record buffer is refused.
  EXPECT_EQ(stream.GetCurrentRange(nullptr, nullptr), 0);
  // The output pointer is null but the request still takes effect: the value becomes 5, and
  // `before` is adjusted below for that one change.
  EXPECT_EQ(stream.Inform(TRACE_INFORM_SET, 5, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(stream.GetRecords(0, 1, nullptr), TRACE_E_PARAM);
  before.inform = 5;
  EXPECT_EQ(View(stream), before);

  ringtest::PlainRing plain(0, 4 * kRecord, kRecord, qv::test::UniqueName("plain"));
  ringtest::LargeRing large(0, 4 * kRecord, kRecord, qv::test::UniqueName("large"));
  // Six records into four places, so both rings have wrapped before the null pointers are tried
  // and the views cover a wrap count and overwritten records.
  std::vector<uint8_t> records = Encode(Span(1, 6), kRecord);
  ASSERT_EQ(plain.Put(records.data(), 6), 0);
  ASSERT_EQ(large.Put(records.data(), 6), 0);
  std::vector<int64_t> plain_before = View(plain), large_before = View(large);
  EXPECT_EQ(plain.object.PutRecords(nullptr, 1), TRACE_E_PARAM);
  EXPECT_EQ(plain.object.GetRecords(0, 1, nullptr), TRACE_E_PARAM);
  EXPECT_EQ(plain.object.LimitTrigger(TRACE_LIMIT_ON, nullptr), TRACE_E_PARAM);
  EXPECT_EQ(plain.object.GetTotalRange(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(large.object.PutRecords(nullptr, 1), TRACE_E_PARAM);
  EXPECT_EQ(large.object.GetRecords(0, 1, nullptr), TRACE_E_PARAM);
  EXPECT_EQ(large.object.GetTotalRange(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(View(plain), plain_before);
  EXPECT_EQ(View(large), large_before);
}

// 64 bits wide so that one table type serves the 32-bit and the 64-bit classes. Callers with
// 32-bit members narrow the values, so their tables must stay within int32_t.
struct Request {
  int64_t start;
  int64_t count;
};

// Refused reads leave the host's buffer (here only guard bytes) untouched.
template <class Read>
void ExpectRefused(const char* which, const std::vector<Request>& requests, int expected,
                   Read read) {
  // List only requests that must be refused. The block has 96 bytes from the target on, enough for
  // seven records of 13 bytes; a longer read that was served would run past it.
  for (const Request& r : requests) {
    Guarded host;
    EXPECT_EQ(read(r.start, r.count, host.at<uint8_t>()), expected)
        << which << " " << r.start << " + " << r.count;
    EXPECT_TRUE(host.intact()) << which << " " << r.start << " + " << r.count;
  }
}

// The valid indexes are 0 to 9, so {10, 1}, {9, 2} and {0, 11} each miss by one. The extreme pairs
// catch a sum taken in 32 bits: kMin32 + kMin32 would wrap to 0, and 5 + kMax32 would turn
// negative, both of which look smaller than the record count.
TEST(BadArguments, CaptureRangesOutsideTheFileAreRefused) {
  ClassQuorvental stream(0, CaptureFile(9).c_str(), kRecord, nullptr);
  StreamView before = View(stream);
  ExpectRefused("capture",
                {{-1, 1},
                 {0, -1},
                 {0, kMin32},
                 {kMin32, 1},
                 {kMax32, 1},
                 {kMax32, 2},
                 {5, kMax32},
                 {1, kMax32},
                 {kMin32, kMax32},
                 {10, 1},
                 {9, 2},
                 {0, 11},
                 {kMin32, kMin32},
                 {kMax32, kMax32}},
                TRACE_E_RANGE, [&](int64_t start, int64_t count, uint8_t* buffer) {
                  return stream.GetRecords(static_cast<int32_t>(start), static_cast<int32_t>(count),
                                           buffer);
                });
  EXPECT_EQ(View(stream), before);

  // A header that claims records up to the last 32-bit index: the range check
  // passes, the file does not hold them.
  ClassQuorvental claims(0, CaptureFile(kMax32).c_str(), kRecord, nullptr);
  // {kMax32, 1} and {kMax32 - 1, 2} both end exactly on the claimed last index, so they are in
  // range although start + count is 2^31 and no longer fits int32_t. {10, 1} is the first record
  // that the header claims and the file lacks.
  ExpectRefused("claimed", {{kMax32, 1}, {kMax32 - 1, 2}, {10, 1}}, TRACE_E_FILE,
                [&](int64_t start, int64_t count, uint8_t* buffer) {
                  return claims.GetRecords(static_cast<int32_t>(start), static_cast<int32_t>(count),
                                           buffer);
                });
  // One record further, the last index would be 2^31, beyond the claim, so the answer changes from
  // TRACE_E_FILE to TRACE_E_RANGE.
  ExpectRefused("claimed", {{kMax32, 2}, {kMax32, kMax32}}, TRACE_E_RANGE,
                [&](int64_t start, int64_t count, uint8_t* buffer) {
                  return claims.GetRecords(static_cast<int32_t>(start), static_cast<int32_t>(count),
                                           buffer);
                });
}

// Tries the refusals on a ring in two states. `reads` must be refused in both, `wrapped` is tried
// once the ring has gone round.
template <class R>
void ExpectRingRefusals(const std::vector<Request>& reads, const std::vector<Request>& wrapped) {
  R ring(0, 4 * kRecord, kRecord, qv::test::UniqueName("ring"));
  std::vector<uint8_t> records = Encode(Span(1, 6), kRecord);
  auto read = [&](int64_t start, int64_t count, uint8_t* buffer) {
    return ring.Get(start, count, buffer);
  };
  ASSERT_EQ(ring.Put(records.data(), 3), 0);  // filling: slots 0 to 2
  std::vector<int64_t> before = View(ring);
  ExpectRefused("filling", reads, TRACE_E_RANGE, read);
  // These stay within the four places of the ring but touch the fourth, which has not been written
  // yet: {1, 3} covers slots 1 to 3.
  ExpectRefused("filling", {{1, 3}, {3, 1}, {0, 4}}, TRACE_E_RANGE, read);
  EXPECT_EQ(View(ring), before);
  // The next three records start 39 bytes into the buffer. One fills the last free place and two
  // overwrite the oldest, so the view has to be taken again before the next comparison.
  ASSERT_EQ(ring.Put(records.data() + 3 * kRecord, 3), 0);  // wrapped
  before = View(ring);
  ExpectRefused("wrapped", reads, TRACE_E_RANGE, read);
  ExpectRefused("wrapped", wrapped, TRACE_E_RANGE, read);
  EXPECT_EQ(View(ring), before);
}

// A zero count is refused by both rings. {4, 1} starts one past the last slot and {0, 5} asks for
// one record more than the ring holds. For the large ring, kMax64 + kMaxU32 passes 64 bits, and a
// count of kMaxU32 would read as -1 if it were cut to a signed 32-bit value.
TEST(BadArguments, RingRangesOutsideTheRingAreRefused) {
  ExpectRingRefusals<ringtest::PlainRing>(
      {{-1, 1}, {kMin32, 1}, {kMax32, 1}, {0, 0}, {0, -1}, {0, kMin32}, {kMax32, kMax32}},
      {{4, 1}, {0, 5}, {0, kMax32}, {3, kMax32}});
  ExpectRingRefusals<ringtest::LargeRing>(
      {{-1, 1}, {kMin64, 1}, {kMax64, 1}, {kMax64, kMaxU32}, {0, 0}, {kMin64, kMaxU32}},
      {{4, 1}, {0, 5}, {0, kMaxU32}, {3, kMaxU32}});
}

// Counts the plain ring cannot take: negative, or more bytes than one store
// moves. Refused before a byte of the host's records is read.
TEST(BadArguments, PlainRingRefusesCountsItCannotStore) {
  ringtest::PlainRing ring(0, 4 * kRecord, kRecord, qv::test::UniqueName("counts"));
  std::vector<uint8_t> records = Encode(Span(1, 2), kRecord);
  ASSERT_EQ(ring.Put(records.data(), 2), 0);
  std::vector<int64_t> before = View(ring);
  // kMax32 / 13 + 1 is 165191050, the smallest count whose size no longer fits int32_t: times 13
  // it gives 2147483650, three more than kMax32. The host buffer holds two records, so a count
  // that got through would read far past it.
  for (int32_t count : {-1, -13, kMin32, kMax32, kMax32 / 13 + 1}) {
    EXPECT_EQ(ring.object.PutRecords(records.data(), count), TRACE_E_PARAM) << count;
    EXPECT_EQ(View(ring), before) << count;
  }
}

}  // namespace
