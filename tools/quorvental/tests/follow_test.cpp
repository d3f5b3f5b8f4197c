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

// Where this run's files go: a name of its own, since runs of the test in
// other processes (other builds on the machine) may follow files at once.
std::string RunFile(const std::string& name) {
  static const std::string run =
      std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  return (std::filesystem::temp_directory_path() / (run + "_" + name)).string();
}

// A capture file written by hand, as the library writes one.
class CaptureWriter {
 public:
  explicit CaptureWriter(const std::string& name) : path_(RunFile(name)) {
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
  // The final header, of format `format`.
  void Finish(int32_t format = 1) {
    uint32_t records = static_cast<uint32_t>(bytes_ / kSize);
    Header({format, static_cast<uint32_t>(QV_FILE_HEADER_SIZE + bytes_), kSize, records, 0,
            static_cast<int32_t>(records) - 1, 0, 0});
  }
  // Another file put in the place of this one's name, as a capture after a
  // delete writes it.
  void Replace() {
    std::string other = path_ + ".new";
    std::filesystem::copy_file(path_, other);
    std::filesystem::rename(other, path_);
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

// A quiet spell longer than the settle time while the capture holds the
// file's lock, and records cut between writes: the follow goes on until the
// final header, and reads each record once.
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
  auto is_writing = [&](const std::string&) { return !finished; };
  CaptureFollower follower(writer.path(), {milliseconds(2), milliseconds(40), is_writing});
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

// A capture that starts the file afresh (--new cuts it in place; a delete
// and a capture give the name another file) is seen at the next look, however
// much it wrote by then: its records are never read as the old capture's.
TEST(CaptureFollowerTest, AFileStartedAfreshWhileFollowedFails) {
  struct {
    const char* name;
    void (*restart)(CaptureWriter&);
    const char* says;
  } cases[] = {
      {"cut, and grown past what was read",
       [](CaptureWriter& w) {
         w.Restart();
         w.Append(20);
       },
       "its header went back to a fresh one"},
      {"cut, and shorter than before",
       [](CaptureWriter& w) {
         w.Restart();
         w.Append(1);
       },
       "it was cut from 71 to 45 bytes"},
      {"cut, grown and finished in another format",
       [](CaptureWriter& w) {
         w.Restart();
         w.Append(20);
         w.Finish(0);
       },
       "another format or record size"},
      {"another file at its name",
       [](CaptureWriter& w) {
         w.Append(1);
         w.Finish();
         w.Replace();
       },
       "its name leads to another file now"},
  };
  for (const auto& c : cases) {
    CaptureWriter writer("qv_follow_afresh.qvd");
    writer.Start();
    writer.Append(3);
    writer.Finish();
    CaptureFollower follower(writer.path(), {milliseconds(1), milliseconds(1000), nullptr});
    std::string error;
    ASSERT_EQ(follower.Wait(0, &error), CaptureFollower::Event::kRecords) << error;
    ASSERT_EQ(follower.reader().available(), 3u);
    c.restart(writer);
    EXPECT_EQ(follower.Wait(3, &error), CaptureFollower::Event::kFailed) << c.name;
    EXPECT_NE(error.find("a new capture started the file afresh while it was followed"),
              std::string::npos)
        << c.name << ": " << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
  }
}

// A follow asked to start past the records on file waits for the capture to
// write up to there.
TEST(CaptureFollowerTest, WaitsForARecordNotYetWritten) {
  CaptureWriter writer("qv_follow_ahead.qvd");
  writer.Start();
  writer.Append(3);
  int asked = 0;
  auto is_writing = [&](const std::string&) {
    if (++asked == 3) writer.Append(4);
    return true;
  };
  CaptureFollower follower(writer.path(), {milliseconds(1), milliseconds(0), is_writing});
  std::string error;
  EXPECT_EQ(follower.Wait(5, &error), CaptureFollower::Event::kRecords) << error;
  EXPECT_EQ(follower.reader().available(), 7u);
}

// An append that starts, writes and ends just before the lock is asked (the
// file had been looked at before, by the old order): the look that follows
// the free lock finds its records, and the follow reads them before it ends.
TEST(CaptureFollowerTest, AnAppendJustBeforeTheLockIsAskedIsRead) {
  CaptureWriter writer("qv_follow_between.qvd");
  writer.Start();
  writer.Append(10);
  writer.Finish();
  auto is_writing = [&, asked = 0](const std::string&) mutable {
    if (++asked == 1) {
      writer.Append(30);
      writer.Finish();
    }
    return false;
  };
  CaptureFollower follower(writer.path(), {milliseconds(1), milliseconds(0), is_writing});
  std::vector<uint8_t> firsts;
  EXPECT_EQ(FollowAll(follower, &firsts), CaptureFollower::Event::kEnded);
  ExpectEveryRecordOnce(firsts, 40);
}

// No capture holds the file: a final header ends the follow at once, however
// long the settle time; a header that is not final ends it once the file
// has stood still for the settle time, as a capture that did not finish.
TEST(CaptureFollowerTest, AFileNoCaptureHoldsEndsWithoutWaiting) {
  struct {
    const char* name;
    bool finished;
    milliseconds settle;
    CaptureFollower::Event ends;
  } cases[] = {
      {"finished", true, milliseconds(3600000), CaptureFollower::Event::kEnded},
      {"crashed", false, milliseconds(0), CaptureFollower::Event::kUnfinished},
  };
  for (const auto& c : cases) {
    CaptureWriter writer("qv_follow_unheld.qvd");
    writer.Start();
    writer.Append(5);
    if (c.finished) writer.Finish();
    // Should the follow go on regardless, a capture seems to come and finish
    // the file, which ends it all the same, on the wrong event or too late.
    constexpr int kPatience = 1000;
    int asked = 0;
    auto is_writing = [&](const std::string&) {
      if (++asked != kPatience) return false;
      writer.Finish();
      return true;
    };
    CaptureFollower follower(writer.path(), {milliseconds(0), c.settle, is_writing});
    std::vector<uint8_t> firsts;
    EXPECT_EQ(FollowAll(follower, &firsts), c.ends) << c.name;
    EXPECT_LT(asked, kPatience) << c.name;
    ExpectEveryRecordOnce(firsts, 5);
  }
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
