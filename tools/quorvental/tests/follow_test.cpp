// Following a capture file that another writer grows the way a capture does:
// a fresh header, records in pieces, the final header at the end.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "capture_file/capture_file.h"
#include "capture_file/capture_follower.h"

namespace qv::cli {
namespace {

using std::chrono::milliseconds;
constexpr uint32_t kSize = 13;

// A capture file written by hand, as the library writes one.
class CaptureWriter {
 public:
  explicit CaptureWriter(const std::string& name)
      : path_((std::filesystem::temp_directory_path() / name).string()) {
    std::remove(path_.c_str());
  }
  ~CaptureWriter() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

  // The fresh header: an empty range, no length counted.
  void Start() { Header({1, 0, kSize, 0, 0, -1, 0, 0}); }
  // Whole records from `records` on, and `loose` bytes of the next.
  void Append(uint32_t count, uint32_t loose = 0) {
    std::ofstream out(path_, std::ios::binary | std::ios::app);
    for (uint64_t i = 0; i < uint64_t{count} * kSize + loose; ++i) {
      out.put(static_cast<char>(bytes_++ / kSize));
    }
  }
  // As a capture with --new starts: the file cut to nothing in place, then a fresh header.
  void Restart() {
    std::filesystem::resize_file(path_, 0);
    bytes_ = 0;
    Start();
  }
  void Finish() {
    uint32_t records = static_cast<uint32_t>(bytes_ / kSize);
    Header({1, static_cast<uint32_t>(QV_FILE_HEADER_SIZE + bytes_), kSize, records, 0,
            static_cast<int32_t>(records) - 1, 0, 0});
  }
  uint64_t records() const { return bytes_ / kSize; }

 private:
  void Header(const qv_file_header& header) {
    qv_file_header stored = header;
    stored.marker = QV_FILE_MARKER;
    uint8_t bytes[QV_FILE_HEADER_SIZE];
    qv_file_encode_header(&stored, bytes);
    std::fstream out(path_, std::ios::binary | std::ios::in | std::ios::out);
    if (!out) out.open(path_, std::ios::binary | std::ios::out);
    out.write(reinterpret_cast<const char*>(bytes), QV_FILE_HEADER_SIZE);
  }

  std::string path_;
  uint64_t bytes_ = 0;
};

// Follows to the end as dump --follow does; the first byte of each record
// read, which CaptureWriter makes its index (mod 256), and their count so far.
CaptureFollower::Event FollowAll(CaptureFollower& follower, std::vector<uint8_t>* firsts,
                                 std::atomic<uint64_t>* progress = nullptr) {
  std::string error;
  for (;;) {
    CaptureFollower::Event event = follower.Wait(firsts->size(), &error);
    if (event == CaptureFollower::Event::kFailed) ADD_FAILURE() << error;
    if (event != CaptureFollower::Event::kRecords && event != CaptureFollower::Event::kEnded)
      return event;
    CaptureReader& reader = follower.reader();
    EXPECT_TRUE(reader.ForEachRecord(firsts->size(), reader.available() - firsts->size(), &error,
                                     [&](uint64_t, const uint8_t* record) {
                                       firsts->push_back(record[0]);
                                       return true;
                                     }))
        << error;
    if (progress) *progress = firsts->size();
    if (event == CaptureFollower::Event::kEnded) return event;
  }
}

void ExpectEveryRecordOnce(const std::vector<uint8_t>& firsts, uint64_t count) {
  ASSERT_EQ(firsts.size(), count);
  for (size_t i = 0; i < firsts.size(); ++i) ASSERT_EQ(firsts[i], i % 256) << "record " << i;
}

// A quiet spell longer than the settle time, and records cut between writes:
// the follow goes on until the final header, and reads each record once.
TEST(CaptureFollowerTest, ReadsEveryRecordOnceUntilTheFinalHeader) {
  CaptureWriter writer("qv_follow_grow.qvd");
  writer.Start();
  std::atomic<bool> finished{false};
  std::atomic<uint64_t> progress{0};
  bool caught_up = false;  // the follower had read every whole record while the writer went on
  std::thread capture([&] {
    for (int burst = 0; burst < 20; ++burst) {
      writer.Append(37, burst % 3 == 0 ? 0 : 5);  // a record cut across two writes
      std::this_thread::sleep_for(milliseconds(5));
      if (burst != 10) continue;
      for (int i = 0; i < 5000 && progress < writer.records(); ++i)
        std::this_thread::sleep_for(milliseconds(1));
      caught_up = progress == writer.records();
      std::this_thread::sleep_for(milliseconds(120));  // quiet for three settle times
    }
    finished = true;
    writer.Finish();
  });
  CaptureFollower follower(writer.path(), {milliseconds(2), milliseconds(40), nullptr});
  std::vector<uint8_t> firsts;
  EXPECT_EQ(FollowAll(follower, &firsts, &progress), CaptureFollower::Event::kEnded);
  EXPECT_TRUE(finished);
  capture.join();
  EXPECT_TRUE(caught_up);
  ExpectEveryRecordOnce(firsts, writer.records());
}

// A final header on a file that a capture's lock shows in use: the follow
// waits for the lock, however long the file stays the same, and ends as soon
// as it is free.
TEST(CaptureFollowerTest, AHeldLockKeepsTheFollowGoing) {
  CaptureWriter writer("qv_follow_lock.qvd");
  writer.Start();
  writer.Append(10);
  writer.Finish();
  int asked = 0;
  auto is_writing = [&](const std::string&) { return ++asked <= 5; };
  CaptureFollower follower(writer.path(), {milliseconds(1), milliseconds(0), is_writing});
  std::vector<uint8_t> firsts;
  EXPECT_EQ(FollowAll(follower, &firsts), CaptureFollower::Event::kEnded);
  EXPECT_EQ(asked, 6);
  ExpectEveryRecordOnce(firsts, 10);
}

// An append from a host whose lock cannot be seen keeps the old final header
// until it ends: records that follow within the settle time are read too.
TEST(CaptureFollowerTest, RecordsBehindAFinalHeaderWithinTheSettleTime) {
  CaptureWriter writer("qv_follow_append.qvd");
  writer.Start();
  writer.Append(10);
  writer.Finish();
  std::thread append([&] {
    std::this_thread::sleep_for(milliseconds(100));
    writer.Append(30);
    std::this_thread::sleep_for(milliseconds(100));
    writer.Finish();
  });
  CaptureFollower follower(writer.path(), {milliseconds(5), milliseconds(1500), nullptr});
  std::vector<uint8_t> firsts;
  EXPECT_EQ(FollowAll(follower, &firsts), CaptureFollower::Event::kEnded);
  append.join();
  ExpectEveryRecordOnce(firsts, 40);
}

// The follower keeps the file it opened and looks again through it: a capture
// that starts the file afresh (--new truncates it in place) is seen as such.
TEST(CaptureFollowerTest, AFileStartedAfreshWhileFollowedFails) {
  CaptureWriter writer("qv_follow_afresh.qvd");
  writer.Start();
  writer.Append(3);
  CaptureFollower follower(writer.path(), {milliseconds(1), milliseconds(1000), nullptr});
  std::string error;
  ASSERT_EQ(follower.Wait(0, &error), CaptureFollower::Event::kRecords) << error;
  ASSERT_EQ(follower.reader().available(), 3u);
  writer.Restart();
  writer.Append(1);
  EXPECT_EQ(follower.Wait(3, &error), CaptureFollower::Event::kFailed);
  EXPECT_NE(error.find("holds 1 records now, fewer than the 3 before"), std::string::npos) << error;
}

TEST(CaptureFollowerTest, RefusesWhatCannotBeFollowed) {
  struct {
    const char* name;
    void (*make)(CaptureWriter&);
    uint64_t seen;
    const char* says;
  } cases[] = {
      {"missing", [](CaptureWriter&) {}, 0, "no such file"},
      {"no marker",
       [](CaptureWriter& w) {
         w.Start();
         std::fstream(w.path(), std::ios::binary | std::ios::in | std::ios::out)
             .seekp(28)
             .write("\0\0\0\0", 4);
       },
       0, "not a capture file"},
      {"fewer records than seen",
       [](CaptureWriter& w) {
         w.Start();
         w.Append(3);
       },
       5, "fewer than the 5 before"},
  };
  for (const auto& c : cases) {
    CaptureWriter writer("qv_follow_refused.qvd");
    c.make(writer);
    CaptureFollower follower(writer.path(), {milliseconds(1), milliseconds(0), nullptr});
    std::string error;
    EXPECT_EQ(follower.Wait(c.seen, &error), CaptureFollower::Event::kFailed) << c.name;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
  }
}

}  // namespace
}  // namespace qv::cli
