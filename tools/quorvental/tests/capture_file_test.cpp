// The command's reader of capture files, on the library's (the verdict and
// extent that dump, plot, profile and export go by), and capture's append
// checks on the library's verdict.
#include <gtest/gtest.h>
#include <quorvental/quorvental.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "capture_file/capture_claim.h"
#include "capture_file/capture_file.h"
#include "capture_file/capture_reader.h"

namespace qv::cli {
namespace {

constexpr int32_t kPacket = 2;
constexpr int32_t kRaw = 0;

// Capture files on disk, written by the test, and what the reader makes of them.
class CaptureReaderTest : public testing::Test {
 protected:
  std::string Write(const qv_file_header& header, const std::vector<uint8_t>& records) {
    std::string path = (std::filesystem::temp_directory_path() /
                        ("qv_reader_" + std::to_string(reinterpret_cast<uintptr_t>(this)) + "_" +
                         std::to_string(paths_.size()) + ".qvd"))
                           .string();
    qv_file_header stored = header;
    stored.marker = QV_FILE_MARKER;
    uint8_t bytes[QV_FILE_HEADER_SIZE];
    qv_file_encode_header(&stored, bytes);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes), QV_FILE_HEADER_SIZE);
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
  static qv_file_header Counting(uint32_t records, uint32_t size = 4, int32_t format = kRaw) {
    return {format, QV_FILE_HEADER_SIZE + size * records, size, records,
            0,      static_cast<int32_t>(records) - 1,    0,    0};
  }

  std::vector<std::string> paths_;
};

struct AppendCase {
  const char* name;
  qv_file_header header;
  uint32_t extra_bytes;  // behind the records the header counts
  int32_t format;
  uint32_t record_size;
  const char* conflict;  // nullptr when the capture fits
};

// Judged by the library's reader as it lies on disk, then against the capture.
TEST_F(CaptureReaderTest, AClaimRefusesAnAppendThatWouldCountOutOfStep) {
  qv_file_header loose_packets = Counting(20, 13, kPacket);
  loose_packets.totalLength += 3;
  qv_file_header loose_raw = Counting(20);
  loose_raw.totalLength += 3;
  const AppendCase cases[] = {
      {"same_kind", Counting(20, 13, kPacket), 0, kPacket, 13, nullptr},
      {"unfinished", Counting(20, 13, kPacket), 13, kPacket, 13, "has not finished"},
      {"other_record_size", Counting(20), 0, kRaw, 8, "records of 4 bytes"},
      {"other_format", Counting(20, 13), 0, kPacket, 13, "relabelled"},
      {"other_format_of_no_records", Counting(0, 13), 0, kPacket, 13, nullptr},
      {"decoded_behind_a_partial_record", loose_packets, 3, kPacket, 13,
       "is damaged: the last 3 bytes of the file do not fill a whole record"},
      {"raw_behind_a_partial_record", loose_raw, 3, kRaw, 4, nullptr},
  };
  for (const AppendCase& c : cases) {
    std::vector<uint8_t> records(size_t{c.header.recordCount} * c.header.recordSize +
                                 c.extra_bytes);
    CaptureReader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(Write(c.header, records), &error)) << error;
    EXPECT_EQ(WhyNoRecords(reader.file()), "") << c.name;
    CaptureClaim claim;
    ASSERT_TRUE(claim.Take(reader.file().path, false, &error)) << error;
    std::string conflict = claim.AppendConflict(c.format, c.record_size);
    if (c.conflict == nullptr) {
      EXPECT_EQ(conflict, "") << c.name;
    } else {
      EXPECT_NE(conflict.find(c.conflict), std::string::npos) << c.name << ": " << conflict;
    }
  }
}

TEST(CaptureFileTest, StatusMeaningTellsTheCommandsOwnAnswers) {
  struct Case {
    int32_t status;
    uint32_t total_length;
    uint32_t record_size;
    const char* meaning;  // a part of it; "" for none
  };
  const Case cases[] = {
      {TRACE_INPUT_FAILED, 32 + 13, 13, "could not read its input"},
      {TRACE_E_FILE, 32 + 13, 13, "the header cannot tell which"},
      // No room for another whole record: the length, or the index of one-byte records.
      {TRACE_E_FILE, 32 + (UINT32_MAX - 32) / 13 * 13, 13, "reached the capture file's size limit"},
      {TRACE_E_FILE, 32 + (uint32_t{1} << 31), 1, "reached the capture file's size limit"},
      {TRACE_E_FILE, 32 + (uint32_t{1} << 31) - 1, 1, "the header cannot tell which"},
      {TRACE_E_FILE, UINT32_MAX - 1, 2, "reached the capture file's size limit"},
      {-9, 32, 13, ""},  // the library's reason tells it
      {0, 32, 13, ""},
  };
  for (const Case& c : cases) {
    qv_file_header h{};
    h.status = c.status;
    h.totalLength = c.total_length;
    h.recordSize = c.record_size;
    std::string meaning = StatusMeaning(h);
    if (*c.meaning == '\0') {
      EXPECT_EQ(meaning, "") << c.status;
    } else {
      EXPECT_NE(meaning.find(c.meaning), std::string::npos) << c.total_length << ": " << meaning;
    }
  }
}

// recover's arithmetic: the header it would write for a file left by a crash,
// what that header says changed, and the files no header can count.
TEST(CaptureFileTest, RecoverCountsTheWholeRecordsOrSaysWhyNoHeaderCan) {
  qv_file_header started{};  // the header a capture writes when it starts
  started.format = TRACE_FORMAT_PACKET;
  started.recordSize = 13;
  started.last = -1;
  qv_file_header recovered = FinalHeader(started, 32 + 5 * 13, 5);
  EXPECT_EQ(recovered.totalLength, 32u + 5 * 13);
  EXPECT_EQ(recovered.recordCount, 5u);
  EXPECT_EQ(recovered.first, 0);
  EXPECT_EQ(recovered.last, 4);
  EXPECT_EQ(
      DescribeChanges(started, recovered),
      (std::vector<std::string>{"totalLength 0 -> 97", "recordCount 0 -> 5", "last -1 -> 4"}));
  EXPECT_EQ(FinalHeader(started, 32, 0).last, -1);
  EXPECT_TRUE(DescribeChanges(recovered, recovered).empty());

  struct Case {
    uint64_t length;
    uint32_t record_size;
    int32_t format;
    const char* refusal;  // a part of it; "" when a header fits
  };
  const Case cases[] = {
      {4294967295, 1, TRACE_FORMAT_RAW, "more than the 2147483648 that a header can index"},
      {32 + (uint64_t{1} << 31), 1, TRACE_FORMAT_RAW, ""},
      {32 + (uint64_t{1} << 31) + 1, 1, TRACE_FORMAT_RAW, "more than the 2147483648"},
      {2147483780, 1, TRACE_FORMAT_RAW, "more than the 2147483648 that a header can index"},
      {2147483780, 2, TRACE_FORMAT_RAW, ""},
      {1000, 4, TRACE_FORMAT_PACKET, "records of format 2 (packet) are 13 bytes, not 4"},
      {1000, 13, TRACE_FORMAT_PACKET, ""},
      {1000, 4, 99, ""},  // a format the command does not know is counted as raw
  };
  for (const Case& c : cases) {
    std::string refusal = WhyNoHeaderFits(c.length, c.record_size, c.format);
    if (*c.refusal == '\0') {
      EXPECT_EQ(refusal, "") << c.length << " " << c.record_size;
    } else {
      EXPECT_NE(refusal.find(c.refusal), std::string::npos) << c.length << ": " << refusal;
    }
  }
}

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
  // A capture in progress: its fresh header counts none, or the header of
  // the capture before counts fewer; the whole records on disk are read.
  qv_file_header fresh = Counting(0);
  fresh.totalLength = 0;
  ASSERT_TRUE(reader.OpenRecords(Write(fresh, records), &error)) << error;
  EXPECT_EQ(reader.available(), 6u);
  ASSERT_TRUE(reader.OpenRecords(Write(Counting(2), records), &error)) << error;
  EXPECT_EQ(reader.available(), 6u);
  uint8_t record[4];
  EXPECT_TRUE(reader.Read(5, 1, record, &error)) << error;
  EXPECT_FALSE(reader.Read(6, 1, record, &error));
}

TEST_F(CaptureReaderTest, RefusesFilesWithoutRecordsToAddress) {
  CaptureReader reader;
  std::string error;
  qv_file_header no_size = Counting(3);
  no_size.recordSize = 0;
  EXPECT_FALSE(reader.OpenRecords(Write(no_size, Numbered(3)), &error));
  EXPECT_NE(error.find("recordSize 0"), std::string::npos) << error;
  EXPECT_FALSE(reader.OpenRecords("/nonexistent/x.qvd", &error));
  EXPECT_NE(error.find("x.qvd: no such file"), std::string::npos) << error;
  EXPECT_FALSE(reader.Open(std::filesystem::temp_directory_path().string(), &error));
  EXPECT_NE(error.find("is a directory"), std::string::npos) << error;
  EXPECT_FALSE(reader.OpenRecords("/dev/null", &error));
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
  std::string foreign = Write(Counting(3), Numbered(3));
  std::fstream(foreign, std::ios::binary | std::ios::in | std::ios::out)
      .seekp(28)
      .write(
          "\x7F"
          "ELF",
          4);  // an ELF file's first word for the marker
  EXPECT_FALSE(reader.OpenRecords(foreign, &error));
  EXPECT_NE(error.find("not a capture file (marker is 0x464C457F"), std::string::npos) << error;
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
    if (c.ok) {
      EXPECT_EQ(range.count, c.want_count) << c.first;
    }
  }
}

}  // namespace
}  // namespace qv::cli
