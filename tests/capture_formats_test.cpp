// Captures of the decoded formats through ClassQuorvental: serial trace words
// (format 1) and packets (formats 2 and 3), to the capture file and to the
// host's output callback, and two serial captures running at once.
#include <gtest/gtest.h>
#include <quorvental/quorvental.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "capture/decoders/trace_record.h"
#include "support/seams.h"
#include "support/test_support.h"
#include "synth/serial_encoder.h"

namespace {

using qv::capture::kRecordBytes;
using qv::capture::LoadLe32;
using qv::capture::StoreLe32;
using qv::synth::SerialEncoder;
using Bytes = std::vector<uint8_t>;

// What one capture reads and what its host received. Callbacks carry no
// context, so each capture slot has its own callbacks (Host<0>, Host<1>).
// Everything but the atomics is set before the start and read after the
// capture is idle.
template <int Slot>
struct Host {
  static inline int32_t format = 0;
  static inline int32_t unit = 1;  // bytes per unit of a read result
  static inline std::vector<Bytes> chunks;
  static inline std::atomic<int> reads{0};
  // Before its second read, a capture waits until this many reads of the
  // other slot were made, so two captures surely overlap.
  static inline std::atomic<int>* partner_reads = nullptr;

  static inline int32_t capacity = 0;
  static inline Bytes delivered;
  static inline int ends = 0;
  static inline std::vector<uint32_t> mapped;

  static void Prepare(int32_t input_format, std::vector<Bytes> input) {
    format = input_format;
    unit = input_format == TRACE_FORMAT_SERIAL ? 8 : 1;
    chunks = std::move(input);
    reads = 0;
    partner_reads = nullptr;
    capacity = 0;
    delivered.clear();
    ends = 0;
    mapped.clear();
  }

  static int32_t Input(int32_t op, int32_t count, uint8_t* data, int32_t* out) {
    if (op == TRACE_IN_FORMAT) {
      *out = format;
      return 0;
    }
    int n = reads.fetch_add(1);
    if (n == 1 && partner_reads != nullptr) {
      while (partner_reads->load() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (n >= static_cast<int>(chunks.size())) return TRACE_INPUT_END;
    const Bytes& chunk = chunks[static_cast<size_t>(n)];
    EXPECT_LE(chunk.size(), static_cast<size_t>(count));
    std::memcpy(data, chunk.data(), chunk.size());
    return static_cast<int32_t>(chunk.size()) / unit;
  }

  static int32_t Output(int32_t op, int32_t count, uint8_t* data) {
    if (op == TRACE_OUT_CAPACITY) return capacity;
    if (op == TRACE_OUT_END) {
      ++ends;
    } else {
      delivered.insert(delivered.end(), data, data + count);
    }
    return 0;
  }

  // Moves every mapped value up by 0x100000.
  static int32_t Map(int32_t op, uint8_t* a, uint8_t*) {
    EXPECT_EQ(op, TRACE_MAP_ADDRESS);
    uint32_t value = LoadLe32(a);
    mapped.push_back(value);
    StoreLe32(a, value + 0x100000);
    return 0;
  }
};

bool WaitIdle(ClassQuorvental& stream) {
  for (int i = 0; i < 2000; ++i) {
    if (stream.StatusInputStream(TRACE_STATUS_STATE, nullptr) == STREAM_IDLE) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// The records of the capture file, through the object's own reading.
Bytes FileRecords(ClassQuorvental& stream) {
  int32_t first = 0;
  int32_t last = -1;
  EXPECT_EQ(stream.GetCurrentRange(&first, &last), 0);
  if (last < first) return {};
  Bytes records(static_cast<size_t>(last - first + 1) * kRecordBytes);
  EXPECT_EQ(stream.GetRecords(first, last - first + 1, records.data()), 0);
  return records;
}

Bytes Record(uint32_t value, uint8_t kind = 0, uint32_t extra = 0) {
  Bytes record(kRecordBytes);
  qv::capture::StoreRecord(record.data(), value, kind, extra);
  return record;
}

Bytes Packet(uint32_t kind, uint32_t value, uint32_t extra) {
  Bytes packet(32, 0x5A);
  StoreLe32(&packet[8], kind);
  StoreLe32(&packet[16], value);
  StoreLe32(&packet[24], extra);
  return packet;
}

// Two chunks: 20 packets of kind 2 among others, then a chunk that ends
// inside a packet. Returns the chunks and the records they give.
struct PacketInput {
  std::vector<Bytes> chunks;
  Bytes plain;
  Bytes extended;
};

PacketInput MakePacketInput() {
  PacketInput in;
  Bytes first;
  Bytes second;
  for (uint32_t i = 0; i < 30; ++i) {
    uint32_t kind = i % 3 == 2 ? 7 : 2;
    Bytes packet = Packet(kind, 0x1000 + i, 0x90000 + i);
    Bytes& chunk = i < 24 ? first : second;
    chunk.insert(chunk.end(), packet.begin(), packet.end());
    if (kind != 2) continue;
    Bytes plain = Record(0x1000 + i);
    Bytes extended = Record(0x1000 + i, 15, 0x90000 + i);
    in.plain.insert(in.plain.end(), plain.begin(), plain.end());
    in.extended.insert(in.extended.end(), extended.begin(), extended.end());
  }
  second.resize(second.size() + 20, 0);  // a cut-short packet, skipped
  StoreLe32(&second[second.size() - 12], 2);
  in.chunks = {first, second};
  return in;
}

class CaptureFormats : public ::testing::Test {
 protected:
  void SetUp() override { qv::test::fault::SetSleepScale(10); }
  void TearDown() override { qv::test::fault::Clear(); }
};

TEST_F(CaptureFormats, PacketFormatsToTheFile) {
  PacketInput in = MakePacketInput();
  for (int32_t format : {TRACE_FORMAT_PACKET, TRACE_FORMAT_PACKET_EXT}) {
    std::string name = qv::test::UniqueName("packets");
    ClassQuorvental stream(0, name.c_str(), 13, nullptr);
    Host<0>::Prepare(format, in.chunks);
    ASSERT_EQ(stream.StartInputStream(TRACE_START_NEW_FILE, Host<0>::Input), 0);
    ASSERT_TRUE(WaitIdle(stream));
    const Bytes& expected = format == TRACE_FORMAT_PACKET ? in.plain : in.extended;
    EXPECT_EQ(FileRecords(stream), expected) << "format " << format;
    EXPECT_EQ(qv::test::FileLength(name), static_cast<int64_t>(32 + expected.size()));
  }
}

TEST_F(CaptureFormats, PacketFormatsToTheHost) {
  PacketInput in = MakePacketInput();
  for (int32_t format : {TRACE_FORMAT_PACKET, TRACE_FORMAT_PACKET_EXT}) {
    std::string name = qv::test::UniqueName("unused");
    ClassQuorvental stream(0, name.c_str(), 13, nullptr);
    Host<0>::Prepare(format, in.chunks);
    Host<0>::capacity = 65;
    ASSERT_EQ(stream.StartInputStream(0, Host<0>::Input, Host<0>::Output), 0);
    ASSERT_TRUE(WaitIdle(stream));
    EXPECT_EQ(Host<0>::delivered, format == TRACE_FORMAT_PACKET ? in.plain : in.extended);
    EXPECT_EQ(Host<0>::ends, 1);
    EXPECT_EQ(stream.StatusInputStream(TRACE_STATUS_RECORDS, nullptr), 20);
    EXPECT_FALSE(qv::test::FileExists(name));
  }
}

// A serial stream over three chunks, with fields split across words and
// chunks, and the records it gives with Host::Map as the address map.
struct SerialInput {
  std::vector<Bytes> chunks;
  std::vector<uint32_t> values;
};

SerialInput MakeSerialInput(uint32_t base) {
  SerialEncoder encoder;
  std::vector<uint32_t> values;
  uint32_t value = base;
  auto steps = [&](int count, uint32_t step) {
    encoder.Step(count);
    for (int i = 0; i < count; ++i) values.push_back(value += step);
  };
  encoder.Step(3).Absolute(base);  // nothing before the absolute value
  values.push_back(value);
  steps(14, 4);
  encoder.LongDelta(0x2000);  // bits 53 to 72: across the first two words
  values.push_back(value += 0x2000);
  steps(76, 4);
  encoder.Mapped().ShortDelta(-40);
  values.push_back(value += 0x100000);
  values.push_back(value -= 40);
  encoder.Absolute(value = base + 0x800, false);
  values.push_back(value);
  steps(10, 2);

  std::vector<uint64_t> words = encoder.Words();
  std::vector<Bytes> chunks;
  size_t cuts[] = {0, 1, 3, words.size()};  // one word, two words, the rest
  for (size_t c = 0; c + 1 < std::size(cuts); ++c) {
    chunks.push_back(qv::synth::WordsToBytes(
        std::vector<uint64_t>(words.begin() + cuts[c], words.begin() + cuts[c + 1])));
  }
  return SerialInput{chunks, values};
}

std::vector<uint32_t> Values(const Bytes& records) {
  std::vector<uint32_t> values;
  for (size_t at = 0; at + kRecordBytes <= records.size(); at += kRecordBytes) {
    EXPECT_EQ(Bytes(records.begin() + at + 4, records.begin() + at + 13), Bytes(9, 0));
    values.push_back(LoadLe32(&records[at]));
  }
  return values;
}

TEST_F(CaptureFormats, SerialToTheFile) {
  SerialInput in = MakeSerialInput(0x4000);
  std::string name = qv::test::UniqueName("serial");
  ClassQuorvental stream(0, name.c_str(), 13, Host<0>::Map);
  Host<0>::Prepare(TRACE_FORMAT_SERIAL, in.chunks);
  ASSERT_EQ(stream.StartInputStream(TRACE_START_NEW_FILE, Host<0>::Input), 0);
  ASSERT_TRUE(WaitIdle(stream));
  EXPECT_EQ(Values(FileRecords(stream)), in.values);
  EXPECT_EQ(Host<0>::mapped, std::vector<uint32_t>{0x4000 + 0x2000 + 4 * 90});

  // A second capture resets the decoder: the same input decodes the same.
  Host<0>::Prepare(TRACE_FORMAT_SERIAL, in.chunks);
  ASSERT_EQ(stream.StartInputStream(TRACE_START_NEW_FILE, Host<0>::Input), 0);
  ASSERT_TRUE(WaitIdle(stream));
  EXPECT_EQ(Values(FileRecords(stream)), in.values);
}

TEST_F(CaptureFormats, SerialToTheHost) {
  SerialInput in = MakeSerialInput(0x4000);
  ClassQuorvental stream(0, qv::test::UniqueName("unused").c_str(), 13, Host<0>::Map);
  Host<0>::Prepare(TRACE_FORMAT_SERIAL, in.chunks);
  Host<0>::capacity = 130;
  ASSERT_EQ(stream.StartInputStream(0, Host<0>::Input, Host<0>::Output), 0);
  ASSERT_TRUE(WaitIdle(stream));
  EXPECT_EQ(Values(Host<0>::delivered), in.values);
  EXPECT_EQ(Host<0>::ends, 1);
  EXPECT_EQ(stream.StatusInputStream(TRACE_STATUS_RECORDS, nullptr),
            static_cast<int>(in.values.size()));
}

TEST_F(CaptureFormats, TwoSerialCapturesAtOnceDecodeAsAlone) {
  SerialInput a = MakeSerialInput(0x4000);
  SerialInput b = MakeSerialInput(0x70000);
  std::string name_a = qv::test::UniqueName("serial_a");
  std::string name_b = qv::test::UniqueName("serial_b");
  ClassQuorvental stream_a(0, name_a.c_str(), 13, Host<0>::Map);
  ClassQuorvental stream_b(0, name_b.c_str(), 13, Host<1>::Map);
  Host<0>::Prepare(TRACE_FORMAT_SERIAL, a.chunks);
  Host<1>::Prepare(TRACE_FORMAT_SERIAL, b.chunks);
  // a reads its first chunk, b starts (and resets its decoder) and reads,
  // and only then does a go on: a field of a is open across b's start.
  Host<0>::partner_reads = &Host<1>::reads;
  Host<1>::partner_reads = &Host<0>::reads;
  ASSERT_EQ(stream_a.StartInputStream(TRACE_START_NEW_FILE, Host<0>::Input), 0);
  ASSERT_EQ(stream_b.StartInputStream(TRACE_START_NEW_FILE, Host<1>::Input), 0);
  ASSERT_TRUE(WaitIdle(stream_a));
  ASSERT_TRUE(WaitIdle(stream_b));
  EXPECT_EQ(Values(FileRecords(stream_a)), a.values);
  EXPECT_EQ(Values(FileRecords(stream_b)), b.values);
}

}  // namespace
