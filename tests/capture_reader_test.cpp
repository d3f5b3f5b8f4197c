// The capture-file reader through its C interface: the shared table of damaged
// and growing files, why a file does not open, reads of record ranges, a file
// that a running capture writes, and the table of formats.
#include <quorvental/quorvental.h>
#include <quorvental/quorvental_c.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/decoders/formats.h"
#include "capture/file/file_reader.h"
#include "platform/thread.h"
#include "support/recording_output.h"
#include "support/scripted_input.h"
#include "support/test_support.h"
#include "support/verdict_table.h"

namespace {

using qv::test::EncodeHeaderWords;
using qv::test::HeaderWords;

// The eighth header word of the headers built in this file. Stored low byte first, its one
// non-zero byte becomes the last of the 32 header bytes.
constexpr uint32_t kMarker = 0x01000000;
// The included text has to expand to string literals, since it stands as the initializer. The
// table is thus compiled in, and no path is looked up at run time.
constexpr char kVerdictTable[] =
#include "capture_verdicts.inc"
    ;

struct Row {
  std::string name;
  HeaderWords header;
  int64_t length;
  int verdict;
  int64_t extent;
  std::string reason;
  std::vector<uint8_t> bytes;
};

// The table names verdicts as the library does.
int VerdictNamed(const std::string& name) {
  for (int code = 0; qv_file_verdict_name(code) != nullptr; ++code) {
    if (name == qv_file_verdict_name(code)) return code;
  }
  ADD_FAILURE() << "no verdict " << name;
  return -1;
}

std::vector<Row> LoadTable() {
  std::vector<Row> rows;
  for (const qv::test::VerdictRow& in : qv::test::ParseVerdictTable(kVerdictTable)) {
    const auto& w = in.words;
    HeaderWords header = {static_cast<int32_t>(w[0]),
                          w[1],
                          w[2],
                          w[3],
                          static_cast<int32_t>(w[4]),
                          static_cast<int32_t>(w[5]),
                          static_cast<int32_t>(w[6]),
                          w[7]};
    rows.push_back({in.name, header, in.length, VerdictNamed(in.verdict), in.extent, in.reason,
                    qv::test::VerdictFileBytes(in)});
  }
  return rows;
}

// An open reader, closed at the end of the scope.
struct Reader {
  // Stays null when the open fails, and the destructor may still pass it to qv_file_close, which
  // accepts null.
  qv_file* file = nullptr;
  explicit Reader(const std::string& path) {
    // EXPECT rather than ASSERT, because a constructor cannot use the fatal form.
    EXPECT_EQ(qv_file_open(path.c_str(), &file, nullptr, 0), 0) << path;
  }
  ~Reader() { qv_file_close(file); }
  // Judges the state the reader took at its open or last refresh, not the file as it is now. The
  // live test below depends on that difference.
  int verdict(std::string* reason = nullptr) const {
    char text[512];
    int result = qv_file_verdict(file, text, sizeof text);
    if (reason != nullptr) *reason = text;
    return result;
  }
  int64_t extent() const {
    // Preset to -1, which no valid extent equals, so a call that leaves it alone is noticed by the
    // caller's comparison too.
    int64_t count = -1;
    EXPECT_EQ(qv_file_get_extent(file, &count), 0);
    return count;
  }
};

std::string WriteFile(const std::string& stem, const std::vector<uint8_t>& bytes) {
  std::string name = qv::test::UniqueName(stem);
  qv::test::WriteWholeFile(name, bytes);
  return name;
}

// Builds a finished capture whose length, count and last index agree. Capture(3) gives 32 + 3 * 13
// = 71 bytes, count 3 and last index 2.
std::vector<uint8_t> Capture(uint32_t records, uint32_t size = 13) {
  uint32_t total = 32 + records * size;
  std::vector<uint8_t> bytes = EncodeHeaderWords(
      {2, total, size, records, 0, static_cast<int32_t>(records) - 1, 0, kMarker});
  bytes.resize(total);
  // Since 7 is odd, the byte values repeat only after 256 bytes, so records can be told apart.
  for (size_t i = 32; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  return bytes;
}

TEST(FileReader, EveryFileOfTheVerdictTable) {
  std::vector<Row> rows = LoadTable();
  ASSERT_FALSE(rows.empty());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<uint8_t>& bytes = row.bytes;
    Reader reader(WriteFile(row.name, bytes));
    std::string reason;
    EXPECT_EQ(reader.verdict(&reason), row.verdict);
    EXPECT_NE(reason.find(row.reason), std::string::npos) << reason;
    EXPECT_EQ(reader.extent(), row.extent);

    qv_file_header header{};
    EXPECT_EQ(qv_file_get_header(reader.file, &header), row.length >= 32 ? 0 : TRACE_E_FILE);
    if (row.length >= 32) {
      EXPECT_EQ(std::memcmp(&header, &row.header, sizeof header), 0);
    }
    // Every record within the extent reads back as the file holds it.
    std::vector<uint8_t> records(static_cast<size_t>(row.extent) * row.header.recordSize);
    EXPECT_EQ(qv_file_read(reader.file, 0, row.extent, records.data()), 0);
    EXPECT_TRUE(std::equal(records.begin(), records.end(), bytes.begin() + 32));
    uint8_t past_the_extent[1];  // never written: the range is refused first
    EXPECT_EQ(qv_file_read(reader.file, row.extent, 1, past_the_extent), TRACE_E_RANGE);
  }
}

// What a capture may append to follows from the verdict, and then from the
// format and record size of the file's records.
TEST(FileReader, AppendFollowsTheVerdictOfEveryFileOfTheTable) {
  for (const Row& row : LoadTable()) {
    SCOPED_TRACE(row.name);
    Reader reader(WriteFile(row.name, row.bytes));
    const HeaderWords& h = row.header;
    const int by_verdict[] = {QV_APPEND_FITS, QV_APPEND_UNFINISHED, QV_APPEND_UNSOUND,
                              QV_APPEND_UNSOUND, QV_APPEND_NOT_CAPTURE};
    int expected = row.length == 0 ? QV_APPEND_FITS : by_verdict[row.verdict];
    char reason[1024];
    EXPECT_EQ(qv_file_check_append(reader.file, h.format, h.recordSize, reason, sizeof reason),
              expected);
    // A file that no capture finished is told as such; the others by the verdict's reason.
    std::string told = expected == QV_APPEND_UNFINISHED ? "has not finished" : row.reason;
    if (expected != QV_APPEND_FITS) {
      EXPECT_NE(std::string(reason).find(told), std::string::npos);
    }
    if (row.verdict != QV_FILE_FINISHED) continue;
    EXPECT_EQ(qv_file_check_append(reader.file, h.format, h.recordSize + 1, reason, sizeof reason),
              QV_APPEND_RECORD_SIZE);
    EXPECT_EQ(qv_file_check_append(reader.file, h.format + 1, h.recordSize, reason, sizeof reason),
              row.length > 32 ? QV_APPEND_FORMAT : QV_APPEND_FITS)
        << reason;
  }
  EXPECT_EQ(qv_file_check_append(nullptr, 0, 13, nullptr, 0), TRACE_E_PARAM);
  EXPECT_STREQ(qv_file_verdict_name(QV_FILE_CUT_OFF), "cut_off");
  EXPECT_EQ(qv_file_verdict_name(QV_FILE_NOT_CAPTURE + 1), nullptr);
}

// A header that agrees with itself on a file longer than the 32-bit lengths
// count; no such file is made, its state is judged directly.
TEST(FileReader, FileOf4GiBIsDamaged) {
  qv::capture::FileState state;
  state.length = int64_t{5} << 30;
  state.held = 32;
  state.header = {0, 0xFFFFFFF0u, 16, 0x0FFFFFFE, 0, 0x0FFFFFFD, 0, kMarker};
  char text[256];
  qv::capture::ReasonText reason(text, sizeof text);
  EXPECT_EQ(qv::capture::Judge(state, reason), qv::capture::FileVerdict::kDamaged);
  EXPECT_NE(std::string(text).find("4 GiB"), std::string::npos) << text;
  EXPECT_EQ(qv::capture::WholeRecords(state), ((int64_t{5} << 30) - 32) / 16);
}

TEST(FileReader, OpenSaysWhyAFileDoesNotOpen) {
  qv_file* file = reinterpret_cast<qv_file*>(1);
  char reason[64] = "untouched";
  EXPECT_EQ(qv_file_open(qv::test::UniqueName("missing").c_str(), &file, reason, sizeof reason),
            TRACE_E_FILE);
  EXPECT_EQ(file, nullptr);
  EXPECT_STREQ(reason, "no such file");
  EXPECT_EQ(qv_file_open(".", &file, reason, sizeof reason), TRACE_E_FILE);
  EXPECT_STREQ(reason, "is a directory, not a capture file");

  EXPECT_EQ(qv_file_open(nullptr, &file, reason, sizeof reason), TRACE_E_PARAM);
  EXPECT_EQ(qv_file_open("x", nullptr, reason, sizeof reason), TRACE_E_PARAM);
  EXPECT_EQ(qv_file_verdict(nullptr, reason, sizeof reason), TRACE_E_PARAM);
  EXPECT_EQ(qv_file_refresh(nullptr), TRACE_E_PARAM);
  EXPECT_EQ(qv_file_read(nullptr, 0, 0, nullptr), TRACE_E_PARAM);
  qv_file_close(nullptr);
}

TEST(FileReader, ReasonIsCutToItsBuffer) {
  Reader reader(WriteFile("cut", Capture(3)));
  char reason[8];
  std::memset(reason, 'x', sizeof reason);
  EXPECT_EQ(qv_file_verdict(reader.file, reason, 5), QV_FILE_FINISHED);
  EXPECT_STREQ(reason, "the ");
  EXPECT_EQ(reason[5], 'x');
  EXPECT_EQ(qv_file_verdict(reader.file, reason, 0), QV_FILE_FINISHED);
  EXPECT_EQ(qv_file_verdict(reader.file, nullptr, 64), QV_FILE_FINISHED);
}

TEST(FileReader, ReadsAreCheckedAgainstTheExtentIn64Bits) {
  std::vector<uint8_t> bytes = Capture(3);
  Reader reader(WriteFile("ranges", bytes));
  std::vector<uint8_t> buffer(39 + 8, 0xEE);
  EXPECT_EQ(qv_file_read(reader.file, 1, 2, buffer.data()), 0);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 26, bytes.begin() + 45));
  EXPECT_EQ(buffer[26], 0xEE);  // never more than count x recordSize

  const int64_t refused[][2] = {{1, 3},         {-1, 1},        {0, -1},
                                {4, 0},         {INT64_MAX, 1}, {1, INT64_MAX},
                                {INT64_MIN, 2}, {3, INT64_MAX}, {INT64_MAX, INT64_MAX}};
  for (const auto& range : refused) {
    EXPECT_EQ(qv_file_read(reader.file, range[0], range[1], buffer.data()), TRACE_E_RANGE)
        << range[0] << " " << range[1];
  }
  EXPECT_EQ(qv_file_read(reader.file, 3, 0, nullptr), 0);
  // A null buffer is refused before the range is looked at.
  for (const auto& range : refused) {
    EXPECT_EQ(qv_file_read(reader.file, range[0], range[1], nullptr),
              range[1] == 0 ? TRACE_E_RANGE : TRACE_E_PARAM)
        << range[0] << " " << range[1];
  }
  EXPECT_EQ(qv_file_read(reader.file, 0, 1, nullptr), TRACE_E_PARAM);

  // Cut behind the reader's back: the read comes up short.
  bytes.resize(32 + 13);
  std::string name = WriteFile("shrinking", Capture(3));
  Reader shrinking(name);
  qv::test::WriteWholeFile(name, bytes);
  EXPECT_EQ(qv_file_read(shrinking.file, 0, 3, buffer.data()), TRACE_E_FILE);
  EXPECT_EQ(qv_file_refresh(shrinking.file), 0);
  EXPECT_EQ(shrinking.verdict(), QV_FILE_CUT_OFF);
  EXPECT_EQ(shrinking.extent(), 1);
}

// The encoder and the decoder are each other's inverse, a foreign marker
// included; a file encoded with a capture's marker reads back as a capture.
TEST(FileReader, HeadersEncodeAndDecodeByTheOneLayout) {
  const qv_file_header header = {3, 71, 13, 3, 0, 2, -16, QV_FILE_MARKER};
  std::vector<uint8_t> bytes(71, 0);
  ASSERT_EQ(qv_file_encode_header(&header, bytes.data()), 0);
  EXPECT_EQ(bytes[0], 3);
  EXPECT_EQ(bytes[4], 71);
  EXPECT_EQ(bytes[31], 0x01);
  Reader reader(WriteFile("encoded", bytes));
  qv_file_header back{};
  ASSERT_EQ(qv_file_get_header(reader.file, &back), 0);
  EXPECT_EQ(std::memcmp(&back, &header, sizeof back), 0);
  EXPECT_EQ(reader.verdict(), QV_FILE_FINISHED);

  qv_file_header foreign = header;
  foreign.marker = 0xDEADBEEF;
  ASSERT_EQ(qv_file_encode_header(&foreign, bytes.data()), 0);
  qv_file_header decoded{};
  ASSERT_EQ(qv_file_decode_header(bytes.data(), 32, &decoded), 0);
  EXPECT_EQ(std::memcmp(&decoded, &foreign, sizeof decoded), 0);

  EXPECT_EQ(qv_file_encode_header(nullptr, bytes.data()), TRACE_E_PARAM);
  EXPECT_EQ(qv_file_encode_header(&header, nullptr), TRACE_E_PARAM);
  EXPECT_EQ(qv_file_decode_header(bytes.data(), 31, &decoded), TRACE_E_PARAM);
  EXPECT_EQ(qv_file_decode_header(nullptr, 32, &decoded), TRACE_E_PARAM);
  EXPECT_EQ(qv_file_decode_header(bytes.data(), 32, nullptr), TRACE_E_PARAM);
}

class FileReaderLive : public qv::test::CaptureTest {};

// The reader beside a running capture: the fresh header says the capture has
// not finished, each refresh extends the records on file, and the final header
// makes the file finished.
TEST_F(FileReaderLive, ExtentFollowsARunningCapture) {
  using qv::test::InputSlot;
  std::string name = qv::test::UniqueName("live");
  ClassQuorvental stream(0, name.c_str(), 4, nullptr);
  qv::test::InputScript script{7, qv::test::CountingReads({10, 6})};
  script.hold = true;
  InputSlot(0).Load(script);
  ASSERT_EQ(stream.StartInputStream(0, qv::test::ScriptedInputProc<0>), 0);
  Reader reader(name);
  for (int polls = 0; reader.extent() < 4 && polls < 10000; ++polls) {
    qv::platform::SleepMs(20);
    ASSERT_EQ(qv_file_refresh(reader.file), 0);
  }
  EXPECT_EQ(reader.extent(), 4);
  EXPECT_EQ(reader.verdict(), QV_FILE_UNFINISHED);
  std::vector<uint8_t> records(16);
  EXPECT_EQ(qv_file_read(reader.file, 0, 4, records.data()), 0);
  EXPECT_EQ(records, qv::test::BytesOf(qv::test::CountingReads({16})));

  EXPECT_EQ(stream.StopInputStream(), 0);
  EXPECT_EQ(reader.verdict(), QV_FILE_UNFINISHED);  // until the reader looks again
  EXPECT_EQ(qv_file_refresh(reader.file), 0);
  EXPECT_EQ(reader.verdict(), QV_FILE_FINISHED);
  int64_t length = 0;
  EXPECT_EQ(qv_file_get_length(reader.file, &length), 0);
  EXPECT_EQ(length, 48);
}

// Each capture gets a decoder of its own from its format's row: two built in
// turn decode the same input alike, as the table's record size says.
TEST(CaptureFormats, EachRowBuildsTheDecoderOfACapture) {
  std::vector<uint8_t> input(8 * 32);
  for (size_t packet = 0; packet < 8; ++packet) {
    input[packet * 32 + 8] = 2;  // a packet that makes a record, its value at 16
    input[packet * 32 + 16] = static_cast<uint8_t>(packet + 1);
  }
  size_t count = 0;
  const qv::capture::Format* formats = qv::capture::Formats(&count);
  for (size_t i = 0; i < count; ++i) {
    const qv::capture::Format& format = formats[i];
    SCOPED_TRACE(format.name);
    auto units =
        static_cast<int32_t>(format.countsUnits ? input.size() / format.inputUnit : input.size());
    qv::test::RecordingOutput outputs[2];
    for (qv::test::RecordingOutput& output : outputs) {
      qv::capture::CaptureDecoder made(format, qv::capture::DecoderContext{});
      made.get().Reset();
      EXPECT_GE(made.get().Decode(input.data(), units, output), 0);
    }
    EXPECT_EQ(outputs[0].bytes, outputs[1].bytes);
    if (format.recordBytes == 0) {
      EXPECT_EQ(outputs[0].bytes, input);  // copied as it came
    } else {
      EXPECT_EQ(outputs[0].bytes.size() % format.recordBytes, 0u);
    }
  }
}

TEST(CaptureFormats, OneTableNamesEveryFormat) {
  qv_format_info infos[8];
  ASSERT_EQ(qv_format_list(infos, 8), 4);
  const struct {
    int32_t code;
    const char* name;
    uint32_t unit, record, counts_units;
    const char* unit_name;
    int32_t family;
    uint32_t share, one_record_per_fit;
  } expected[] = {{0, "raw", 1, 0, 0, "byte", 0, 0, 0},
                  {1, "serial", 8, 13, 1, "trace word", 1, 90, 0},
                  {2, "packet", 32, 13, 0, "packet", 2, 5, 1},
                  {3, "packet-ext", 32, 13, 0, "packet", 2, 5, 1}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(infos[i].code, expected[i].code);
    EXPECT_STREQ(infos[i].name, expected[i].name);
    EXPECT_EQ(infos[i].input_unit, expected[i].unit);
    EXPECT_EQ(infos[i].record_size, expected[i].record);
    EXPECT_EQ(infos[i].counts_units, expected[i].counts_units);
    EXPECT_STREQ(infos[i].unit_name, expected[i].unit_name);
    EXPECT_EQ(infos[i].family, expected[i].family);
    EXPECT_EQ(infos[i].guess_share, expected[i].share);
    EXPECT_EQ(infos[i].one_record_per_fit, expected[i].one_record_per_fit);
  }
  qv_format_info info;
  EXPECT_EQ(qv_format_get_info(3, &info), 0);
  EXPECT_STREQ(info.name, "packet-ext");
  EXPECT_EQ(qv_format_get_info(-9, &info), 1);  // captured as raw
  EXPECT_EQ(info.code, 0);
  EXPECT_EQ(qv_format_list(nullptr, 0), 4);
  EXPECT_EQ(qv_format_list(nullptr, 1), TRACE_E_PARAM);
  EXPECT_EQ(qv_format_get_info(0, nullptr), TRACE_E_PARAM);
}

}  // namespace
