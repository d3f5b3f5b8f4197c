// The public record type: qv_record_decode reads the fields where the
// library's decoders write them.
#include <gtest/gtest.h>
#include <quorvental/quorvental_c.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "capture/decoders/trace_record.h"

namespace {

bool operator==(const qv_record& a, const qv_record& b) {
  return a.value == b.value && a.kind == b.kind && a.extra == b.extra && a.reserved == b.reserved;
}

// Decodes the record that starts at an odd offset of a larger buffer, as
// records lie in a delivery or a block read from a file.
qv_record DecodeAtOddOffset(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> block(bytes.size() + 2, 0xEE);
  std::copy(bytes.begin(), bytes.end(), block.begin() + 1);
  qv_record record{};
  EXPECT_EQ(qv_record_decode(&block[1], QV_RECORD_SIZE, &record), 0);
  return record;
}

TEST(Record, DecodesEachFieldFromItsBytes) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    qv_record fields;
  };
  const Case cases[] = {
      {"extended packet record",
       {0x02, 0x01, 0, 0, 0x0F, 0x03, 0, 0, 0, 0, 0, 0, 0},
       {258, 15, 3, 0}},
      {"every byte its own",
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13},
       {0x04030201u, 5, 0x09080706u, 0x0D0C0B0Au}},
      {"high bits", std::vector<uint8_t>(13, 0xFF), {0xFFFFFFFFu, 0xFF, 0xFFFFFFFFu, 0xFFFFFFFFu}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.bytes.size(), QV_RECORD_SIZE) << c.name;
    EXPECT_TRUE(DecodeAtOddOffset(c.bytes) == c.fields) << c.name;
  }
}

TEST(Record, DecodesWhatTheDecodersWrite) {
  struct Written {
    uint32_t value;
    uint8_t kind;
    uint32_t extra;
  };
  for (const Written& w : {Written{0x80000001u, QV_RECORD_KIND_EXTENDED, 0x7FFFFFFEu},
                           Written{0x1234, QV_RECORD_KIND_PLAIN, 0}}) {
    std::vector<uint8_t> slot(QV_RECORD_SIZE, 0xA5);
    qv::capture::StoreRecord(slot.data(), w.value, w.kind, w.extra);
    EXPECT_TRUE(DecodeAtOddOffset(slot) == (qv_record{w.value, w.kind, w.extra, 0})) << w.value;
  }
}

TEST(Record, RefusesMissingRoomAndLeavesTheRecord) {
  const uint8_t bytes[QV_RECORD_SIZE] = {1};
  const qv_record untouched{7, 7, 7, 7};
  qv_record record = untouched;
  EXPECT_EQ(qv_record_decode(bytes, QV_RECORD_SIZE - 1, &record), TRACE_E_PARAM);
  EXPECT_EQ(qv_record_decode(nullptr, QV_RECORD_SIZE, &record), TRACE_E_PARAM);
  EXPECT_TRUE(record == untouched);
  EXPECT_EQ(qv_record_decode(bytes, QV_RECORD_SIZE, nullptr), TRACE_E_PARAM);
}

}  // namespace
