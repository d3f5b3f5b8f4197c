// What the capture's input callback answers from its source, and how a file
// source hands over whole units.
#include <gtest/gtest.h>
#include <quorvental/quorvental.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "capture_file/capture_file.h"
#include "sources/capture_feed.h"
#include "sources/source.h"
#include "util/formats.h"

namespace qv::cli {
namespace {

// Answers Take with the next of `answers`, filling what it gives with 0xAB.
class ScriptedSource final : public CaptureSource {
 public:
  ScriptedSource(size_t unit, std::vector<int64_t> answers)
      : CaptureSource(unit), answers_(std::move(answers)) {}
  Readiness AwaitUnit(std::chrono::milliseconds) override { return Readiness::kReady; }
  int64_t Take(uint8_t* data, size_t capacity) override {
    int64_t answer = answers_.at(next_++);
    if (answer > 0) answer = std::min<int64_t>(answer, WholeUnits(capacity));
    for (int64_t i = 0; i < answer; ++i) data[i] = 0xAB;
    return answer;
  }
  size_t Peek(uint8_t*, size_t, std::chrono::milliseconds) override { return 0; }

 private:
  std::vector<int64_t> answers_;
  size_t next_ = 0;
};

TEST(CaptureFeedTest, AnswersTheLibraryInItsUnits) {
  struct {
    int32_t format;
    int64_t taken;
    int32_t answer;
  } cases[] = {
      {TRACE_FORMAT_SERIAL, 64, 8},   // trace words
      {TRACE_FORMAT_PACKET, 64, 64},  // bytes
      {TRACE_FORMAT_RAW, 5, 5},
      {TRACE_FORMAT_PACKET, CaptureSource::kNothingYet, 0},
      {TRACE_FORMAT_PACKET, CaptureSource::kEnded, TRACE_INPUT_END},
      {TRACE_FORMAT_PACKET, CaptureSource::kFailed, TRACE_INPUT_FAILED},
  };
  for (const auto& c : cases) {
    ScriptedSource source(InputUnitOf(c.format), {c.taken});
    CaptureFeed feed;
    feed.source = &source;
    feed.format = c.format;
    feed.unit = InputUnitOf(c.format);
    int32_t format = -1;
    EXPECT_EQ(feed.Answer(TRACE_IN_FORMAT, 0, nullptr, &format), 0);
    EXPECT_EQ(format, c.format);
    std::vector<uint8_t> work(256);
    EXPECT_EQ(feed.Answer(TRACE_IN_READ, 256, work.data(), nullptr), c.answer)
        << c.format << " " << c.taken;
  }
}

TEST(CaptureFeedTest, RoomForLessThanAUnitIsAFailedRead) {
  ScriptedSource source(32, {});
  CaptureFeed feed;
  feed.source = &source;
  feed.format = TRACE_FORMAT_PACKET;
  feed.unit = 32;
  uint8_t work[16];
  EXPECT_EQ(feed.Answer(TRACE_IN_READ, 16, work, nullptr), TRACE_INPUT_FAILED);
  EXPECT_TRUE(feed.no_work_buffer);
}

// --max-bytes: the feed asks for no more than the bytes left, in whole units,
// and then ends the input.
TEST(CaptureFeedTest, EndsTheInputAtTheByteLimit) {
  struct {
    int32_t format;
    uint64_t max_bytes;
    int32_t first_answer;  // the unit of the library's count: words for serial
  } cases[] = {
      {TRACE_FORMAT_SERIAL, 20, 2},  // 16 bytes; the 4 left make no trace word
      {TRACE_FORMAT_RAW, 5, 5},
      {TRACE_FORMAT_PACKET, 31, TRACE_INPUT_END},  // not even one packet
  };
  for (const auto& c : cases) {
    ScriptedSource source(InputUnitOf(c.format), {64, 64});
    CaptureFeed feed;
    feed.source = &source;
    feed.format = c.format;
    feed.unit = InputUnitOf(c.format);
    feed.max_bytes = c.max_bytes;
    std::vector<uint8_t> work(256);
    EXPECT_EQ(feed.Answer(TRACE_IN_READ, 256, work.data(), nullptr), c.first_answer) << c.format;
    EXPECT_EQ(feed.Answer(TRACE_IN_READ, 256, work.data(), nullptr), TRACE_INPUT_END) << c.format;
    EXPECT_TRUE(feed.reached_max_bytes);
    EXPECT_LE(feed.bytes_taken.load(), c.max_bytes);
  }
}

TEST(FileSourceTest, HandsOverWholeUnitsAndKeepsCountOfTheRest) {
  std::string path = (std::filesystem::temp_directory_path() / "qv_file_source.bin").string();
  auto write = [&path](size_t bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << std::string(bytes, 'x');
  };
  using Readiness = CaptureSource::Readiness;
  constexpr std::chrono::milliseconds kNoWait(0);
  write(8 * 3 + 5);  // three trace words and a part
  // The same units whether the first one was read ahead to see that there is one.
  for (bool ahead : {false, true}) {
    std::unique_ptr<CaptureSource> source = OpenFileSource(path, 8);
    ASSERT_NE(source, nullptr);
    if (ahead) {
      EXPECT_EQ(source->AwaitUnit(kNoWait), Readiness::kReady);
    }
    std::vector<uint8_t> work(20);
    EXPECT_EQ(source->Take(work.data(), work.size()), 16) << ahead;  // room for two words only
    EXPECT_EQ(source->Take(work.data(), work.size()), 8) << ahead;
    EXPECT_EQ(source->Take(work.data(), work.size()), CaptureSource::kEnded) << ahead;
    EXPECT_EQ(source->leftover(), 5u);
    EXPECT_EQ(source->bytes_read(), 29u);
    EXPECT_EQ(source->failure(), "");
  }
  // Less than a unit: the input has none to give.
  write(5);
  std::unique_ptr<CaptureSource> source = OpenFileSource(path, 8);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->AwaitUnit(kNoWait), Readiness::kEnded);
  EXPECT_EQ(source->leftover(), 5u);
  EXPECT_EQ(source->failure(), "");
  write(8 * 3 + 5);
  std::vector<uint8_t> work(20);
  // An end the command asks for comes before the rest of the file, and is no
  // failure; a unit read ahead is still handed over.
  source = OpenFileSource(path, 8);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->AwaitUnit(kNoWait), Readiness::kReady);
  source->AskEnd();
  EXPECT_EQ(source->Take(work.data(), work.size()), 8);
  EXPECT_EQ(source->Take(work.data(), work.size()), CaptureSource::kEnded);
  EXPECT_EQ(source->bytes_read(), 8u);
  EXPECT_EQ(source->failure(), "");
  std::remove(path.c_str());
  // Nothing but a regular file is the file kind's.
  EXPECT_EQ(OpenFileSource(std::filesystem::temp_directory_path().string(), 8), nullptr);
}

// A stream source's reading thread may still be finishing as its input ends;
// as the command does, a test never frees one.
CaptureSource* KeptForever(std::unique_ptr<CaptureSource> source) {
  static auto* const kept = new std::vector<std::unique_ptr<CaptureSource>>;
  kept->push_back(std::move(source));
  return kept->back().get();
}

// An input read ahead before its format, and so its unit, is known: both
// kinds hand over the peeked bytes first, then the rest, in whole units of
// the unit fixed after the peek.
TEST(SourcePeekTest, PeekedBytesComeFirstInTheUnitFixedAfterwards) {
  std::string path = (std::filesystem::temp_directory_path() / "qv_peeked_source.bin").string();
  std::vector<uint8_t> content(29);  // three trace words and a part
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i + 1);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content.data()), content.size());
  }
  using Opener = std::unique_ptr<CaptureSource> (*)(const std::string&, const SourceSettings&);
  struct {
    const char* kind;
    Opener open;
    size_t peek;
  } cases[] = {
      {"file", OpenFileSource, 12},  // a unit and a half
      {"file", OpenFileSource, 64},  // past the end
      {"stream", OpenPipeSource, 12},
      {"stream", OpenPipeSource, 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " peeking " + std::to_string(c.peek));
    CaptureSource* source = KeptForever(c.open(path, {1}));
    ASSERT_NE(source, nullptr);
    std::vector<uint8_t> peeked(c.peek);
    size_t want = std::min(c.peek, content.size());
    for (int look = 0; look < 2; ++look) {  // a second look sees the same bytes
      ASSERT_EQ(source->Peek(peeked.data(), c.peek, std::chrono::seconds(10)), want);
      EXPECT_TRUE(std::equal(peeked.begin(), peeked.begin() + want, content.begin()));
    }
    source->FixUnit(8);
    std::vector<uint8_t> taken, work(20);
    for (int64_t n; (n = source->Take(work.data(), work.size())) != CaptureSource::kEnded;) {
      ASSERT_GE(n, 0);
      EXPECT_EQ(n % 8, 0);
      taken.insert(taken.end(), work.begin(), work.begin() + n);
    }
    EXPECT_EQ(taken, std::vector<uint8_t>(content.begin(), content.begin() + 24));
    EXPECT_EQ(source->leftover(), 5u);
    EXPECT_EQ(source->bytes_read(), 29u);
  }
  std::remove(path.c_str());
}

}  // namespace
}  // namespace qv::cli
