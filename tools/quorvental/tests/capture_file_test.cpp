// The command's judgement of capture files (info's verdict, capture's append
// checks, recover's header) and the reader that dump, plot, profile and
// export share.
#include <gtest/gtest.h>
#include <quorvental/quorvental.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "capture_file/capture_file.h"
#include "capture_file/capture_reader.h"

namespace qv::cli {
namespace {

constexpr int32_t kPacket = 2;
constexpr int32_t kRaw = 0;

// A finished capture of `records` records as its header and length describe it.
CaptureFile Finished(int32_t format, uint32_t record_size, uint32_t records) {
  CaptureFile file;
  file.path = "t.qvd";
  file.has_header = true;
  file.length = kHeaderBytes + uint64_t{records} * record_size;
  file.header = {format, static_cast<uint32_t>(file.length), record_size, records,
                 0,      static_cast<int32_t>(records) - 1,  0,           kHeaderMarker};
  return file;
}

bool Mentions(const std::vector<std::string>& texts, const std::string& part) {
  for (const std::string& text : texts) {
    if (text.find(part) != std::string::npos) return true;
  }
  return false;
}

TEST(CaptureFileTest, HeaderLayoutIsEightLittleEndianWords) {
  uint8_t bytes[kHeaderBytes] = {2, 0, 0, 0, 0x2D, 1, 0, 0, 13,   0,    0,    0,    20, 0, 0, 0,
                                 0, 0, 0, 0, 19,   0, 0, 0, 0xF0, 0xFF, 0xFF, 0xFF, 0,  0, 0, 1};
  CaptureHeader h = ParseHeader(bytes);
  EXPECT_EQ(h, (CaptureHeader{2, 301, 13, 20, 0, 19, -16, kHeaderMarker}));
  uint8_t back[kHeaderBytes];
  SerializeHeader(h, back);
  EXPECT_EQ(std::vector<uint8_t>(back, back + kHeaderBytes),
            std::vector<uint8_t>(bytes, bytes + kHeaderBytes));
}

struct VerdictCase {
  const char* name;
  void (*damage)(CaptureFile&);
  const char* problem;  // part of a problem, or nullptr for a consistent file
  const char* note = nullptr;
};

class VerdictTest : public testing::TestWithParam<VerdictCase> {};

TEST_P(VerdictTest, NamesWhatDisagrees) {
  const VerdictCase& c = GetParam();
  CaptureFile file = Finished(kPacket, 13, 20);
  c.damage(file);
  Verdict verdict = Examine(file);
  if (c.problem == nullptr) {
    EXPECT_TRUE(verdict.problems.empty()) << verdict.problems.front();
  } else {
    EXPECT_TRUE(Mentions(verdict.problems, c.problem))
        << (verdict.problems.empty() ? "consistent" : verdict.problems.front());
  }
  if (c.note != nullptr) EXPECT_TRUE(Mentions(verdict.notes, c.note));
}

INSTANTIATE_TEST_SUITE_P(
    Files, VerdictTest,
    testing::Values(
        VerdictCase{"finished", [](CaptureFile&) {}, nullptr},
        VerdictCase{"too_short", [](CaptureFile& f) { f.has_header = false, f.length = 31; },
                    "too short for the 32-byte header"},
        VerdictCase{"no_marker", [](CaptureFile& f) { f.header.marker = 0; }, "marker is"},
        VerdictCase{"fresh_header",
                    [](CaptureFile& f) { f.header.totalLength = 0, f.header.recordCount = 0; },
                    "has not finished"},
        VerdictCase{"longer_than_counted", [](CaptureFile& f) { f.length += 13; },
                    "13 bytes longer than totalLength"},
        VerdictCase{"cut_off", [](CaptureFile& f) { f.length -= 26; }, "it was cut off"},
        VerdictCase{"count_disagrees", [](CaptureFile& f) { f.header.recordCount = 19; },
                    "recordCount is 19"},
        VerdictCase{"decoded_record_size", [](CaptureFile& f) { f.header.recordSize = 12; },
                    "records of format packet are 13 bytes"},
        VerdictCase{"failed_input", [](CaptureFile& f) { f.header.status = kInputReadFailed; },
                    "could not read its input"},
        VerdictCase{"failed_write_or_its_answer",
                    [](CaptureFile& f) { f.header.status = TRACE_E_FILE; },
                    "could not be written (a full disk, a size limit), or because its input "
                    "callback answered -5; the header cannot tell which"},
        VerdictCase{"input_answer", [](CaptureFile& f) { f.header.status = -9; },
                    "the input callback answered -9), not on a failed write"},
        VerdictCase{"decoded_partial_record",
                    [](CaptureFile& f) { f.length += 5, f.header.totalLength += 5; },
                    "do not fill a whole record"},
        VerdictCase{"raw_partial_record_is_a_note",
                    [](CaptureFile& f) {
                      f.header.format = kRaw;
                      f.length += 5, f.header.totalLength += 5;
                    },
                    nullptr, "do not fill a whole record"}),
    [](const testing::TestParamInfo<VerdictCase>& info) { return info.param.name; });

struct AppendCase {
  const char* name;
  CaptureFile file;
  int32_t format;
  uint32_t record_size;
  const char* conflict;  // nullptr when the capture fits
};

class AppendConflictTest : public testing::TestWithParam<AppendCase> {};

TEST_P(AppendConflictTest, RefusesWhatWouldCountOutOfStep) {
  const AppendCase& c = GetParam();
  std::string conflict = AppendConflict(c.file, c.format, c.record_size);
  if (c.conflict == nullptr) {
    EXPECT_EQ(conflict, "");
  } else {
    EXPECT_NE(conflict.find(c.conflict), std::string::npos) << conflict;
  }
}

CaptureFile Grown(CaptureFile file, uint64_t bytes) {
  file.length += bytes;
  return file;
}
CaptureFile Loose(CaptureFile file, uint32_t bytes) {
  file.length += bytes;
  file.header.totalLength += bytes;
  return file;
}

INSTANTIATE_TEST_SUITE_P(
    Files, AppendConflictTest,
    testing::Values(
        AppendCase{"same_kind", Finished(kPacket, 13, 20), kPacket, 13, nullptr},
        AppendCase{"unfinished", Grown(Finished(kPacket, 13, 20), 13), kPacket, 13,
                   "has not finished"},
        AppendCase{"other_record_size", Finished(kRaw, 4, 20), kRaw, 8, "records of 4 bytes"},
        AppendCase{"other_format", Finished(kRaw, 13, 20), kPacket, 13, "relabelled"},
        AppendCase{"other_format_of_no_records", Finished(kRaw, 13, 0), kPacket, 13, nullptr},
        AppendCase{"decoded_behind_a_partial_record", Loose(Finished(kPacket, 13, 20), 3), kPacket,
                   13, "recover --trim"},
        AppendCase{"raw_behind_a_partial_record", Loose(Finished(kRaw, 4, 20), 3), kRaw, 4,
                   nullptr}),
    [](const testing::TestParamInfo<AppendCase>& info) { return info.param.name; });

TEST(CaptureFileTest, RecoveredHeaderCountsWholeRecordsOfTheLength) {
  CaptureFile file = Grown(Finished(kPacket, 13, 20), 13 * 5 + 7);
  file.header.totalLength = 0;  // the fresh header of a capture that crashed
  CaptureHeader h = RecoveredHeader(file, 13);
  EXPECT_EQ(h.totalLength, file.length);
  EXPECT_EQ(h.recordCount, 25u);
  EXPECT_EQ(h.last, 24);
  EXPECT_EQ(file.LooseBytes(13), 7u);
  EXPECT_EQ(
      DescribeChanges(file.header, h),
      (std::vector<std::string>{"totalLength 0 -> 364", "recordCount 20 -> 25", "last 19 -> 24"}));
}

// Capture files on disk, written by the test.
class CaptureReaderTest : public testing::Test {
 protected:
  std::string Write(const CaptureHeader& header, const std::vector<uint8_t>& records) {
    std::string path = (std::filesystem::temp_directory_path() /
                        ("qv_reader_" + std::to_string(reinterpret_cast<uintptr_t>(this)) + ".qvd"))
                           .string();
    uint8_t bytes[kHeaderBytes];
    SerializeHeader(header, bytes);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes), kHeaderBytes);
    out.write(reinterpret_cast<const char*>(records.data()),
              static_cast<std::streamsize>(records.size()));
    paths_.push_back(path);
    return path;
  }
  void TearDown() override {
    for (const std::string& path : paths_) std::remove(path.c_str());
  }

  // `count` records of 4 bytes, record i holding i.
  static std::vector<uint8_t> Numbered(uint32_t count) {
    std::vector<uint8_t> bytes;
    for (uint32_t i = 0; i < count; ++i) {
      for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<uint8_t>(i >> (8 * b)));
    }
    return bytes;
  }
  static CaptureHeader Counting(uint32_t records) {
    return {kRaw, kHeaderBytes + 4 * records,        4, records,
            0,    static_cast<int32_t>(records) - 1, 0, kHeaderMarker};
  }

  std::vector<std::string> paths_;
};

TEST_F(CaptureReaderTest, ReadsEveryRecordAcrossBlocksThroughOneOpen) {
  // More records than one block holds, so the walk reads several.
  constexpr uint32_t kCount = kRecordBlockBytes / 4 * 2 + 3;
  std::string path = Write(Counting(kCount), Numbered(kCount));
  CaptureReader reader;
  std::string error;
  ASSERT_TRUE(reader.OpenRecords(path, &error)) << error;
  ASSERT_EQ(reader.available(), kCount);
  // The reader holds the file it opened: it needs no name to read on.
  std::filesystem::rename(path, path + ".moved");
  paths_.push_back(path + ".moved");
  uint64_t next = 0;
  ASSERT_TRUE(reader.ForEachRecord(0, kCount, &error, [&](uint64_t index, const uint8_t* r) {
    EXPECT_EQ(LeadingValue(r, 4), index);
    return index == next++;
  })) << error;
  EXPECT_EQ(next, kCount);
}

TEST_F(CaptureReaderTest, AvailableIsWhatBothHeaderAndDiskHold) {
  CaptureReader reader;
  std::string error;
  // The header counts 10 records, the disk holds 6 and a part.
  std::vector<uint8_t> records = Numbered(6);
  records.push_back(0xAA);
  ASSERT_TRUE(reader.OpenRecords(Write(Counting(10), records), &error)) << error;
  EXPECT_EQ(reader.available(), 6u);
  // A fresh header counts none, whatever is on disk.
  CaptureHeader fresh = Counting(0);
  fresh.totalLength = 0;
  ASSERT_TRUE(reader.OpenRecords(Write(fresh, Numbered(6)), &error)) << error;
  EXPECT_EQ(reader.available(), 0u);
  uint8_t record[4];
  EXPECT_FALSE(reader.Read(0, 1, record, &error));
}

TEST_F(CaptureReaderTest, RefusesFilesWithoutRecordsToAddress) {
  CaptureReader reader;
  std::string error;
  CaptureHeader no_size = Counting(3);
  no_size.recordSize = 0;
  EXPECT_FALSE(reader.OpenRecords(Write(no_size, Numbered(3)), &error));
  EXPECT_NE(error.find("recordSize 0"), std::string::npos) << error;
  EXPECT_FALSE(reader.OpenRecords("/nonexistent/x.qvd", &error));
  EXPECT_NE(error.find("no such capture file"), std::string::npos) << error;
  EXPECT_FALSE(reader.Open(std::filesystem::temp_directory_path().string(), &error));
  EXPECT_NE(error.find("is a directory"), std::string::npos) << error;
}

TEST_F(CaptureReaderTest, SelectsTheRangeAskedForWithinTheRecords) {
  CaptureReader reader;
  std::string error;
  ASSERT_TRUE(reader.OpenRecords(Write(Counting(10), Numbered(10)), &error)) << error;
  struct {
    int64_t first;
    std::optional<int64_t> count;
    bool ok;
    uint64_t want_count;
  } cases[] = {
      {0, std::nullopt, true, 10}, {3, 4, true, 4},   {8, 5, true, 2},
      {10, std::nullopt, true, 0}, {11, 1, false, 0},
  };
  for (const auto& c : cases) {
    RecordRange range;
    EXPECT_EQ(reader.SelectRange(c.first, c.count, &range, &error), c.ok) << c.first;
    if (c.ok) EXPECT_EQ(range.count, c.want_count) << c.first;
  }
}

}  // namespace
}  // namespace qv::cli
