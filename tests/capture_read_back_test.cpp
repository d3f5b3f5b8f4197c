// The host's read-back of a capture file (GetCurrentRange, GetRecords) on
// files the stream did not write as it would: records of another size than the
// stream's own, and a file on a medium that refuses writing.
#include <quorvental/quorvental.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/scripted_input.h"
#include "support/seams.h"
#include "support/test_support.h"

namespace {

using qv::test::InputScript;
using qv::test::InputSlot;

constexpr uint32_t kMarker = 0x01000000;

class ReadBack : public qv::test::CaptureTest {};

std::pair<int32_t, int32_t> Range(ClassQuorvental& stream) {
  int32_t first = 99, last = 99;
  EXPECT_EQ(stream.GetCurrentRange(&first, &last), 0);
  return {first, last};
}

// The host sizes its buffer by the record size it gave the stream; a file of
// 64-byte records must not be read into room for 13-byte ones.
TEST_F(ReadBack, RecordsOfAnotherSizeAreRefused) {
  std::string name = qv::test::UniqueName("wide");
  std::vector<uint8_t> file = qv::test::EncodeHeaderWords({0, 32 + 128, 64, 2, 0, 1, 0, kMarker});
  for (int i = 0; i < 128; ++i) file.push_back(static_cast<uint8_t>(i));
  qv::test::WriteWholeFile(name, file);

  ClassQuorvental narrow(0, name.c_str(), 13, nullptr);
  EXPECT_EQ(Range(narrow), std::make_pair(0, 1));
  std::vector<uint8_t> room(2 * 13, 0x11);  // exactly two of the stream's records
  EXPECT_EQ(narrow.GetRecords(0, 2, room.data()), TRACE_E_FILE);
  EXPECT_EQ(room, std::vector<uint8_t>(26, 0x11));

  ClassQuorvental matching(0, name.c_str(), 64, nullptr);
  std::vector<uint8_t> records(128);
  EXPECT_EQ(matching.GetRecords(0, 2, records.data()), 0);
  EXPECT_EQ(records, std::vector<uint8_t>(file.begin() + 32, file.end()));
}

// Where the file may not be opened for writing, the range and the records
// still read back; a capture, which writes, fails to start and changes nothing.
TEST_F(ReadBack, ReadOnlyMediumStillReadsBack) {
  std::string name = qv::test::UniqueName("read_only");
  ClassQuorvental stream(0, name.c_str(), 13, nullptr);
  InputSlot(0).Load(InputScript{7, qv::test::CountingReads({130})});
  ASSERT_EQ(stream.StartInputStream(0, qv::test::ScriptedInputProc<0>), 0);
  ASSERT_TRUE(qv::test::WaitForIdle(stream));
  std::vector<uint8_t> before = qv::test::ReadWholeFile(name);

  qv::test::fault::DenyWriteAccess(true);
  ClassQuorvental reader(0, name.c_str(), 13, nullptr);
  EXPECT_EQ(Range(reader), std::make_pair(0, 9));
  std::vector<uint8_t> records(130);
  EXPECT_EQ(reader.GetRecords(0, 10, records.data()), 0);
  EXPECT_EQ(records, std::vector<uint8_t>(before.begin() + 32, before.end()));

  InputSlot(0).Load(InputScript{7, qv::test::CountingReads({13})});
  EXPECT_EQ(stream.StartInputStream(0, qv::test::ScriptedInputProc<0>), TRACE_E_FILE);
  EXPECT_EQ(qv::test::ReadWholeFile(name), before);
}

}  // namespace
