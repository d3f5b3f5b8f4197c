// The capture file through ClassQuorvental: the header a capture leaves,
// appending and recreating, the range and the records read back, deletion, and
// files that cannot take more.
#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <quorvental/quorvental.h>

#include "frame/frame.h"
#include "platform/file.h"
#include "platform/thread.h"
#include "support/scripted_input.h"
#include "support/seams.h"
#include "support/test_support.h"

namespace {

using qv::test::BytesOf;
using qv::test::CountingReads;
using qv::test::HeaderWords;
using qv::test::InputScript;
using qv::test::InputSlot;
using qv::test::ReadHeaderWords;
using qv::test::ScriptedInputProc;

constexpr uint32_t kMarker = 0x01000000;

class CaptureFile : public qv::test::CaptureTest {
 protected:
  // Runs one capture of `reads` that ends by itself and waits for it.
  void Capture(ClassQuorvental& stream, InputScript script, uint32_t flags = 0) {
    InputSlot(0).Load(std::move(script));
    ASSERT_EQ(stream.StartInputStream(flags, ScriptedInputProc<0>), 0);
    ASSERT_TRUE(qv::test::WaitForIdle(stream));
  }
  void CaptureBytes(ClassQuorvental& stream, std::vector<size_t> sizes, uint32_t flags = 0,
                    uint8_t first = 0) {
    Capture(stream, InputScript{7, CountingReads(sizes, first)}, flags);
  }

  static std::pair<int32_t, int32_t> Range(ClassQuorvental& stream) {
    int32_t first = 99, last = 99;
    EXPECT_EQ(stream.GetCurrentRange(&first, &last), 0);
    return {first, last};
  }

  static std::vector<uint8_t> Tail(const std::string& path, size_t from) {
    std::vector<uint8_t> bytes = qv::test::ReadWholeFile(path);
    return std::vector<uint8_t>(bytes.begin() + static_cast<long>(from), bytes.end());
  }
};

TEST_F(CaptureFile, TenRecordsMakeTheDocumentedHeader) {
  std::string name = qv::test::UniqueName("ten");
  ClassQuorvental stream(0, name.c_str(), 13, nullptr);
  CaptureBytes(stream, {50, 80});

  EXPECT_EQ(qv::test::FileLength(name), 162);
  HeaderWords h = ReadHeaderWords(name);
  EXPECT_EQ(h.format, 7);
  EXPECT_EQ(h.totalLength, 162u);
  EXPECT_EQ(h.recordSize, 13u);
  EXPECT_EQ(h.recordCount, 10u);
  EXPECT_EQ(h.first, 0);
  EXPECT_EQ(h.last, 9);
  EXPECT_EQ(h.status, 0);
  EXPECT_EQ(h.marker, kMarker);
  std::vector<uint8_t> raw = qv::test::ReadWholeFile(name);
  EXPECT_EQ(std::vector<uint8_t>(raw.begin() + 28, raw.begin() + 32),
            (std::vector<uint8_t>{0, 0, 0, 1}));

  EXPECT_EQ(Range(stream), std::make_pair(0, 9));
  EXPECT_EQ(stream.StatusInputStream(TRACE_STATUS_RECORDS, nullptr), 12);  // (32 + 130) / 13
  EXPECT_EQ(stream.StatusInputStream(TRACE_STATUS_INPUT, nullptr), 130);
  std::vector<uint8_t> records(130);
  EXPECT_EQ(stream.GetRecords(0, 10, records.data()), 0);
  EXPECT_EQ(records, BytesOf(CountingReads({130})));
  std::vector<uint8_t> third(13);
  EXPECT_EQ(stream.GetRecords(2, 1, third.data()), 0);
  EXPECT_EQ(third[0], 26);
  EXPECT_EQ(stream.GetRecords(5, 6, records.data()), TRACE_E_RANGE);
  EXPECT_EQ(stream.GetRecords(-1, 1, records.data()), TRACE_E_RANGE);
}

TEST_F(CaptureFile, SecondCaptureAppendsOrRecreates) {
  std::string name = qv::test::UniqueName("append");
  ClassQuorvental stream(0, name.c_str(), 13, nullptr);
  CaptureBytes(stream, {130});
  CaptureBytes(stream, {65}, 0, 130);
  HeaderWords h = ReadHeaderWords(name);
  EXPECT_EQ(h.totalLength, 227u);
  EXPECT_EQ(h.recordCount, 15u);
  EXPECT_EQ(h.last, 14);
  std::vector<uint8_t> later(65);
  EXPECT_EQ(stream.GetRecords(10, 5, later.data()), 0);
  EXPECT_EQ(later, BytesOf(CountingReads({65}, 130)));

  CaptureBytes(stream, {65}, TRACE_START_NEW_FILE);
  h = ReadHeaderWords(name);
  EXPECT_EQ(qv::test::FileLength(name), 97);
  EXPECT_EQ(h.totalLength, 97u);
  EXPECT_EQ(h.recordCount, 5u);
  EXPECT_EQ(h.last, 4);
}

TEST_F(CaptureFile, InputEndingAtOnceLeavesAnEmptyHeader) {
  std::string name = qv::test::UniqueName("empty");
  ClassQuorvental stream(0, name.c_str(), 13, nullptr);
  Capture(stream, InputScript{});
  EXPECT_EQ(qv::test::FileLength(name), 32);
  HeaderWords h = ReadHeaderWords(name);
  EXPECT_EQ(h.totalLength, 32u);
  EXPECT_EQ(h.recordCount, 0u);
  EXPECT_EQ(h.last, -1);
  EXPECT_EQ(Range(stream), std::make_pair(0, -1));
  uint8_t record[13];
  EXPECT_EQ(stream.GetRecords(0, 1, record), TRACE_E_RANGE);
}

TEST_F(CaptureFile, FailingReadIsKeptInStatusUntilTheNextCapture) {
  std::string name = qv::test::UniqueName("failing");
  ClassQuorvental stream(0, name.c_str(), 13, nullptr);
  Capture(stream, InputScript{7, CountingReads({26}), -7});
  HeaderWords h = ReadHeaderWords(name);
  EXPECT_EQ(h.status, -7);
  EXPECT_EQ(h.recordCount, 2u);
  EXPECT_EQ(InputSlot(0).reads(), 2);  // no read after the failure

  CaptureBytes(stream, {13});
  h = ReadHeaderWords(name);
  EXPECT_EQ(h.status, 0);
  EXPECT_EQ(h.recordCount, 3u);
}

TEST_F(CaptureFile, MissingFileHasAnEmptyRange) {
  ClassQuorvental stream(0, qv::test::UniqueName("missing").c_str(), 13, nullptr);
  EXPECT_EQ(Range(stream), std::make_pair(0, -1));
  uint8_t record[13];
  EXPECT_EQ(stream.GetRecords(0, 1, record), TRACE_E_RANGE);
  EXPECT_EQ(stream.GetRecords(0, 0, record), TRACE_E_FILE);
}

TEST_F(CaptureFile, LeftoverBytesAreKeptButNotCounted) {
  std::string name = qv::test::UniqueName("four");
  ClassQuorvental stream(0, name.c_str(), 4, nullptr);
  CaptureBytes(stream, {10});
  HeaderWords h = ReadHeaderWords(name);
  EXPECT_EQ(h.totalLength, 42u);
  EXPECT_EQ(h.recordCount, 2u);
  EXPECT_EQ(h.last, 1);
  EXPECT_EQ(qv::test::FileLength(name), 42);
}

TEST_F(CaptureFile, ShortFileIsTakenAsNew) {
  for (size_t size : {1, 31}) {
    std::string name = qv::test::UniqueName("short");
    qv::test::WriteWholeFile(name, std::vector<uint8_t>(size, 0xEE));
    ClassQuorvental stream(0, name.c_str(), 13, nullptr);
    CaptureBytes(stream, {13});
    EXPECT_EQ(qv::test::FileLength(name), 45) << size;
    HeaderWords h = ReadHeaderWords(name);
    EXPECT_EQ(h.totalLength, 45u) << size;
    EXPECT_EQ(h.marker, kMarker) << size;
    EXPECT_EQ(Tail(name, 32), BytesOf(CountingReads({13}))) << size;
  }
}

// An append takes only a header that a capture wrote: any other file of 32
// bytes or more fails the start before any callback and stays as it was. A
// start with TRACE_START_NEW_FILE may still replace it.
// A file that is not a capture file, or one whose records another record size
// would misread, is refused whole: no callback, not a byte changed.
TEST_F(CaptureFile, AppendRefusesAFileItCannotContinue) {
  std::string text = "A host's own notes, kept under the name it gave the capture.\n";
  std::vector<uint8_t> wide = qv::test::EncodeHeaderWords({2, 96, 64, 1, 0, 0, 0, kMarker});
  wide.resize(96, 0x5A);
  const std::vector<uint8_t> files[] = {
      std::vector<uint8_t>(32, 0xEE),
      std::vector<uint8_t>(text.begin(), text.end()),
      qv::test::EncodeHeaderWords({7, 45, 13, 1, 0, 0, 0, 0}),
      qv::test::EncodeHeaderWords({7, 45, 13, 1, 0, 0, 0, 0x00000001}),  // the other byte order
      wide,  // a capture file of 64-byte records
  };
  for (const std::vector<uint8_t>& before : files) {
    std::string name = qv::test::UniqueName("foreign");
    qv::test::WriteWholeFile(name, before);
    ClassQuorvental stream(0, name.c_str(), 13, nullptr);
    InputSlot(0).Load(InputScript{7, CountingReads({13})});
    EXPECT_EQ(stream.StartInputStream(0, ScriptedInputProc<0>), TRACE_E_FILE) << before.size();
    EXPECT_EQ(stream.StatusInputStream(TRACE_STATUS_STATE, nullptr), STREAM_IDLE);
    EXPECT_EQ(InputSlot(0).format_questions(), 0);
    EXPECT_EQ(qv::test::ReadWholeFile(name), before);
    CaptureBytes(stream, {13}, TRACE_START_NEW_FILE);
    EXPECT_EQ(ReadHeaderWords(name).totalLength, 45u);
  }
}

// A fresh header carries the marker even when the stream last loaded a header
// without it, so the next capture appends to the file it wrote.
TEST_F(CaptureFile, FreshHeaderCarriesTheMarkerAfterAForeignHeader) {
  std::string foreign = qv::test::UniqueName("foreign");
  std::string name = qv::test::UniqueName("after_foreign");
  qv::test::WriteWholeFile(foreign, qv::test::EncodeHeaderWords({7, 45, 13, 1, 0, 0, 0, 0}));
  ClassQuorvental stream(0, foreign.c_str(), 13, nullptr);
  EXPECT_EQ(Range(stream), std::make_pair(0, 0));  // the stream holds the foreign header now
  ASSERT_EQ(stream.SetOutputFileName(name.c_str()), 0);
  CaptureBytes(stream, {13});
  EXPECT_EQ(ReadHeaderWords(name).marker, kMarker);
  CaptureBytes(stream, {13});
  EXPECT_EQ(ReadHeaderWords(name).recordCount, 2u);
}

TEST_F(CaptureFile, StoredLengthGovernsTotalsAndRealEndTakesRecords) {
  std::string name = qv::test::UniqueName("stored");
  std::vector<uint8_t> file = qv::test::EncodeHeaderWords({3, 100, 13, 5, 0, 4, 0, kMarker});
  file.resize(232, 0xAA);
  qv::test::WriteWholeFile(name, file);
  ClassQuorvental stream(0, name.c_str(), 13, nullptr);
  CaptureBytes(stream, {13});
  EXPECT_EQ(qv::test::FileLength(name), 245);
  EXPECT_EQ(Tail(name, 232), BytesOf(CountingReads({13})));
  HeaderWords h = ReadHeaderWords(name);
  EXPECT_EQ(h.totalLength, 113u);
  EXPECT_EQ(h.recordSize, 13u);
  EXPECT_EQ(h.recordCount, 6u);
}

TEST_F(CaptureFile, RecordSizeZeroCountsNoRecords) {
  std::string name = qv::test::UniqueName("zero");
  ClassQuorvental stream(0, name.c_str(), 0, nullptr);
  CaptureBytes(stream, {20});
  HeaderWords h = ReadHeaderWords(name);
  EXPECT_EQ(h.totalLength, 52u);
  EXPECT_EQ(h.recordCount, 0u);
  EXPECT_EQ(h.last, -1);
  EXPECT_EQ(stream.StatusInputStream(TRACE_STATUS_RECORDS, nullptr), 0);
  CaptureBytes(stream, {20});  // appending to a stored size of 0
  EXPECT_EQ(ReadHeaderWords(name).totalLength, 72u);
  EXPECT_EQ(ReadHeaderWords(name).last, -1);
}

TEST_F(CaptureFile, StoredLengthBelowAHeaderCountsNoRecords) {
  std::string name = qv::test::UniqueName("tiny_total");
  std::vector<uint8_t> file = qv::test::EncodeHeaderWords({7, 0, 13, 0, 0, -1, 0, kMarker});
  qv::test::WriteWholeFile(name, file);
  ClassQuorvental stream(0, name.c_str(), 13, nullptr);
  CaptureBytes(stream, {13});
  HeaderWords h = ReadHeaderWords(name);
  EXPECT_EQ(h.totalLength, 13u);
  EXPECT_EQ(h.recordCount, 0u);
  EXPECT_EQ(h.last, -1);
}

TEST_F(CaptureFile, GetRecordsRefusesWhatIsNotOnHand) {
  std::string name = qv::test::UniqueName("reads");
  // The header claims 10 records of 13 bytes, but only 3 are on file.
  std::vector<uint8_t> file = qv::test::EncodeHeaderWords({7, 162, 13, 10, 0, 9, 0, kMarker});
  file.resize(32 + 39, 0x55);
  qv::test::WriteWholeFile(name, file);
  ClassQuorvental stream(0, name.c_str(), 13, nullptr);

  std::vector<uint8_t> buffer(200, 0x11);
  EXPECT_EQ(stream.GetRecords(0, 3, buffer.data()), 0);
  EXPECT_EQ(buffer[38], 0x55);
  EXPECT_EQ(buffer[39], 0x11);                                      // never more than count x size
  EXPECT_EQ(stream.GetRecords(2, 2, buffer.data()), TRACE_E_FILE);  // short read
  EXPECT_EQ(stream.GetRecords(0, -1, buffer.data()), TRACE_E_RANGE);
  EXPECT_EQ(stream.GetRecords(0, 0, buffer.data()), 0);
  EXPECT_EQ(stream.GetRecords(INT32_MIN, 1, buffer.data()), TRACE_E_RANGE);
}

TEST_F(CaptureFile, RangeTestIsExactNearTheLimits) {
  std::string name = qv::test::UniqueName("limits");
  qv::test::WriteWholeFile(
      name, qv::test::EncodeHeaderWords({7, 0, 0x10000, 0, 0, INT32_MAX, 0, kMarker}));
  ClassQuorvental stream(0, name.c_str(), 13, nullptr);
  uint8_t buffer[16];
  EXPECT_EQ(stream.GetRecords(INT32_MAX, 2, buffer), TRACE_E_RANGE);  // would wrap in 32 bits
  // 0x10000 records of 0x10000 bytes, which would not fit a 32-bit size_t:
  // none of them is on file, so nothing is read and nothing reaches the buffer.
  EXPECT_EQ(stream.GetRecords(0, 0x10000, buffer), TRACE_E_FILE);
}

TEST_F(CaptureFile, RangeSkipsNullPointersAndFollowsDeletion) {
  std::string name = qv::test::UniqueName("delete");
  ClassQuorvental stream(0, name.c_str(), 13, nullptr);
  CaptureBytes(stream, {26});
  int32_t last = 99;
  EXPECT_EQ(stream.GetCurrentRange(nullptr, &last), 0);
  EXPECT_EQ(last, 1);
  int32_t first = 99;
  EXPECT_EQ(stream.GetCurrentRange(&first, nullptr), 0);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(stream.GetCurrentRange(nullptr, nullptr), 0);

  EXPECT_EQ(stream.Inform(TRACE_INFORM_DELETE_FILE, 0, nullptr, nullptr, nullptr), 0);
  EXPECT_FALSE(qv::test::FileExists(name));
  EXPECT_EQ(Range(stream), std::make_pair(0, -1));
  CaptureBytes(stream, {13});  // the next capture creates it again
  EXPECT_EQ(ReadHeaderWords(name).totalLength, 45u);
}

// As on Windows, the file that a running capture holds open is not deleted:
// the capture keeps every record, and a delete once it has ended removes it.
TEST_F(CaptureFile, DeleteDuringACaptureKeepsTheCapture) {
  std::string name = qv::test::UniqueName("delete_running");
  ClassQuorvental stream(0, name.c_str(), 13, nullptr);
  InputScript script{7, CountingReads({13, 13})};
  script.hold = true;
  InputSlot(0).Load(script);
  ASSERT_EQ(stream.StartInputStream(0, ScriptedInputProc<0>), 0);
  for (int polls = 0; InputSlot(0).reads() < 3 && polls < 10000; ++polls) {
    qv::platform::SleepMs(20);  // 1 ms at the tests' sleep scale
  }
  ASSERT_GE(InputSlot(0).reads(), 3);
  EXPECT_EQ(stream.Inform(TRACE_INFORM_DELETE_FILE, 0, nullptr, nullptr, nullptr), 0);
  EXPECT_TRUE(qv::test::FileExists(name));
  EXPECT_EQ(Range(stream), std::make_pair(0, -1));  // the range of the capture's start
  EXPECT_EQ(stream.StopInputStream(), 0);
  EXPECT_EQ(ReadHeaderWords(name).recordCount, 2u);
  EXPECT_EQ(Tail(name, 32), BytesOf(CountingReads({13, 13})));

  EXPECT_EQ(stream.Inform(TRACE_INFORM_DELETE_FILE, 0, nullptr, nullptr, nullptr), 0);
  EXPECT_FALSE(qv::test::FileExists(name));
}

TEST_F(CaptureFile, DefaultNameCarriesTheHandle) {
  qv::test::SetHandleCounter(6);
  ClassQuorvental stream(0, nullptr, 13, nullptr);
  CaptureBytes(stream, {13});
  EXPECT_EQ(qv::test::FileLength("qvst_7.qvd"), 45);
}

TEST_F(CaptureFile, NewNameCountsFromTheNextCapture) {
  std::string first_name = qv::test::UniqueName("first");
  std::string second_name = qv::test::UniqueName("second");
  ClassQuorvental stream(0, first_name.c_str(), 13, nullptr);
  CaptureBytes(stream, {13});
  EXPECT_EQ(stream.SetOutputFileName(nullptr), TRACE_E_PARAM);
  EXPECT_EQ(stream.SetOutputFileName(second_name.c_str()), 0);
  EXPECT_EQ(Range(stream), std::make_pair(0, -1));
  CaptureBytes(stream, {26});
  EXPECT_EQ(ReadHeaderWords(first_name).recordCount, 1u);
  EXPECT_EQ(ReadHeaderWords(second_name).recordCount, 2u);

  qv::test::FailAllocations(1);  // the copy of the name fails: no name
  EXPECT_EQ(stream.SetOutputFileName("third.qvd"), 0);
  InputSlot(0).Load(InputScript{});
  EXPECT_EQ(stream.StartInputStream(0, ScriptedInputProc<0>), TRACE_E_FILE);
  EXPECT_EQ(Range(stream), std::make_pair(0, -1));
}

TEST_F(CaptureFile, MissingDirectoryFailsTheStartBeforeAnyCallback) {
  ClassQuorvental stream(0, "no_such_directory/capture.qvd", 13, nullptr);
  InputSlot(0).Load(InputScript{7, CountingReads({13})});
  EXPECT_EQ(stream.StartInputStream(0, ScriptedInputProc<0>), TRACE_E_FILE);
  EXPECT_EQ(stream.StatusInputStream(TRACE_STATUS_STATE, nullptr), STREAM_IDLE);
  EXPECT_EQ(stream.StatusInputStream(TRACE_STATUS_INPUT, nullptr), 0);
  EXPECT_EQ(InputSlot(0).format_questions(), 0);
  EXPECT_EQ(InputSlot(0).reads(), 0);
}

// Another thread that polls the state while a start fails sees only states
// that StatusInputStream documents, never the start's result.
TEST_F(CaptureFile, FailingStartShowsOnlyCaptureStates) {
  ClassQuorvental stream(0, "no_such_directory/capture.qvd", 13, nullptr);
  std::atomic<bool> started{false};
  std::set<int> seen;
  std::thread poller([&] {
    while (!started.load()) seen.insert(stream.StatusInputStream(TRACE_STATUS_STATE, nullptr));
  });
  InputSlot(0).Load(InputScript{});
  EXPECT_EQ(stream.StartInputStream(0, ScriptedInputProc<0>), TRACE_E_FILE);
  started = true;
  poller.join();
  for (int state : seen) EXPECT_GE(state, STREAM_IDLE) << "state " << state;
  for (int state : seen) EXPECT_LE(state, STREAM_STOPPING) << "state " << state;
}

// A full disk: the capture ends by itself at the short write, keeping what got through.
TEST_F(CaptureFile, ShortWriteEndsTheCapture) {
  std::string name = qv::test::UniqueName("full");
  ClassQuorvental stream(0, name.c_str(), 1, nullptr);
  qv::test::fault::SetWriteBudget(32 + 32 + 100 + 40);  // the header twice, then records
  Capture(stream, InputScript{7, CountingReads({100, 50, 100}), TRACE_INPUT_END, true});
  qv::test::fault::SetWriteBudget(-1);
  EXPECT_EQ(InputSlot(0).reads(), 2);
  EXPECT_EQ(qv::test::FileLength(name), 172);
  EXPECT_EQ(stream.StatusInputStream(TRACE_STATUS_RECORDS, nullptr), 172);
}

// The header counts in 32 bits: of a read that would pass 2^32 - 1 counted
// bytes, the whole records that fit are written, and the capture ends there.
// (Records of 2 bytes: those of 1 byte meet the index limit first.)
TEST_F(CaptureFile, WritePastTheLengthLimitEndsTheCapture) {
  std::string name = qv::test::UniqueName("limit");
  qv::test::WriteWholeFile(name,
                           qv::test::EncodeHeaderWords({7, 0xFFFFFF00u, 2, 0, 0, -1, 0, kMarker}));
  ClassQuorvental stream(0, name.c_str(), 2, nullptr);
  Capture(stream, InputScript{7, CountingReads({200, 100, 10}), TRACE_INPUT_END, true});
  EXPECT_EQ(InputSlot(0).reads(), 2);
  EXPECT_EQ(qv::test::FileLength(name), 32 + 200 + 54);  // 27 of the second read's 50 records
  HeaderWords h = ReadHeaderWords(name);
  EXPECT_EQ(h.totalLength, 0xFFFFFFFEu);
  EXPECT_EQ(h.status, TRACE_E_FILE);
}

// The last record's index is 32-bit signed: with 1-byte records a capture
// ends at record 2^31 - 1 as at the length limit, and every record stays
// readable. The file is sparse, so its 2 GiB cost no disk.
TEST_F(CaptureFile, CaptureEndsAtTheLastIndexThatFits) {
  std::string name = qv::test::UniqueName("index_limit");
  constexpr uint32_t kRecords = 0x80000000u - 150;  // 150 short of the limit
  qv::test::WriteWholeFile(name, qv::test::EncodeHeaderWords({7, 32 + kRecords, 1, kRecords, 0,
                                                              int32_t(kRecords - 1), 0, kMarker}));
  qv::platform::FileHandle file =
      qv::platform::OpenFile(name.c_str(), qv::platform::Disposition::kOpenExisting);
  ASSERT_NE(file, qv::platform::kNoFile);
  ASSERT_TRUE(qv::platform::TruncateFile(file, 32 + int64_t{kRecords}));
  qv::platform::CloseFile(file);

  ClassQuorvental stream(0, name.c_str(), 1, nullptr);
  Capture(stream, InputScript{7, CountingReads({100, 60, 10}), TRACE_INPUT_END, true});
  EXPECT_EQ(InputSlot(0).reads(), 2);  // 50 of the second read's 60 fit
  HeaderWords h = ReadHeaderWords(name);
  EXPECT_EQ(h.totalLength, 0x80000020u);
  EXPECT_EQ(h.recordCount, 0x80000000u);
  EXPECT_EQ(h.status, TRACE_E_FILE);
  EXPECT_EQ(Range(stream), std::make_pair(0, INT32_MAX));
  std::vector<uint8_t> tail(150);
  ASSERT_EQ(stream.GetRecords(INT32_MAX - 149, 150, tail.data()), 0);
  std::vector<uint8_t> read = BytesOf(CountingReads({100, 60}));
  EXPECT_EQ(tail, std::vector<uint8_t>(read.begin(), read.begin() + 150));
  uint8_t first = 0xFF;
  EXPECT_EQ(stream.GetRecords(0, 1, &first), 0);
  EXPECT_EQ(first, 0);  // the sparse part reads as zeros
}

// On a new file the header names the format and the record size from the
// moment the input has told the format; the range stays empty until the
// capture ends. Appending leaves the header of the last capture in place.
TEST_F(CaptureFile, FreshHeaderNamesTheFormatWhileTheCaptureRuns) {
  std::string name = qv::test::UniqueName("named");
  ClassQuorvental stream(0, name.c_str(), 13, nullptr);
  for (bool fresh : {true, false}) {
    InputScript script{7, CountingReads({13})};
    script.hold = true;
    InputSlot(0).Load(script);
    std::vector<uint8_t> before = qv::test::ReadWholeFile(name);
    ASSERT_EQ(stream.StartInputStream(0, ScriptedInputProc<0>), 0);
    std::vector<uint8_t> during = qv::test::ReadWholeFile(name);
    during.resize(32);
    if (fresh) {
      EXPECT_EQ(during, qv::test::EncodeHeaderWords({7, 0, 13, 0, 0, -1, 0, kMarker}));
    } else {
      EXPECT_EQ(during, std::vector<uint8_t>(before.begin(), before.begin() + 32));
    }
    EXPECT_EQ(stream.StopInputStream(), 0);
  }
  EXPECT_EQ(ReadHeaderWords(name).recordCount, 2u);
}

TEST_F(CaptureFile, ReadLargerThanTheWorkBufferIsCut) {
  std::string name = qv::test::UniqueName("clamp");
  ClassQuorvental stream(0, name.c_str(), 1, nullptr);
  InputScript script{7, {{std::vector<uint8_t>(131072, 3), 200000}}};
  Capture(stream, script);
  EXPECT_EQ(stream.StatusInputStream(TRACE_STATUS_INPUT, nullptr), 131072);
  EXPECT_EQ(qv::test::FileLength(name), 32 + 131072);
  EXPECT_EQ(InputSlot(0).read_arguments()[0], std::make_pair(131072, false));
}

}  // namespace
