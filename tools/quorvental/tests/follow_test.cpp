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
#include "support/follow_table.h"

namespace qv::cli {
namespace {

using std::chrono::milliseconds;
constexpr uint32_t kSize = 13;

#include "follow_scenarios.inc"

// A lock that cannot be seen: only the header and the file's length tell.
int kLockUnseen(const std::string&) {
  return -1;
}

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
  // The final header, of format `format`.
  void Finish(int32_t format = 1) {
    uint32_t records = static_cast<uint32_t>(bytes_ / kSize);
    Header({format, static_cast<uint32_t>(QV_FILE_HEADER_SIZE + bytes_), kSize, records, 0,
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
    EXPECT_TRUE(follower.ForEachRecord(firsts->size(), follower.available() - firsts->size(),
                                       &error,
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
  CaptureFollower follower(writer.path(), {milliseconds(5), milliseconds(1500), kLockUnseen});
  std::vector<uint8_t> firsts;
  EXPECT_EQ(FollowAll(follower, &firsts), CaptureFollower::Event::kEnded);
  append.join();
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

// The command's follower, one look per Wait (at_most 0).
class CommandFollower : public test::FollowSubject {
 public:
  CommandFollower(const std::string& path, const test::FollowScenario& scenario,
                  std::function<int(const char*)> lock)
      : follower_(path,
                  {milliseconds(0), milliseconds(scenario.settle_ms),
                   [lock](const std::string& p) { return lock(p.c_str()); }, milliseconds(0)}),
        seen_(static_cast<uint64_t>(scenario.from)) {}

  test::LookAnswer Look() override {
    test::LookAnswer answer;
    std::string error;
    CaptureFollower::Event event = follower_.Wait(seen_, &error);
    answer.reason = error;
    answer.event = EventOf(event, error);
    if (event != CaptureFollower::Event::kRecords) return answer;
    uint64_t count = follower_.available() - seen_;
    bool read = follower_.ForEachRecord(seen_, count, &error, [&](uint64_t, const uint8_t* r) {
      answer.records.insert(answer.records.end(), r, r + follower_.record_size());
      return true;
    });
    if (!read) {
      answer.reason = error;
      answer.event = EventOf(CaptureFollower::Event::kFailed, error);
      answer.records.clear();
      return answer;
    }
    seen_ += count;
    return answer;
  }

 private:
  // The command's events as the library's: a failure that says the file was
  // started afresh is that event.
  static int EventOf(CaptureFollower::Event event, const std::string& error) {
    switch (event) {
      case CaptureFollower::Event::kRecords:
        return QV_FOLLOW_RECORDS;
      case CaptureFollower::Event::kEnded:
        return QV_FOLLOW_ENDED;
      case CaptureFollower::Event::kUnfinished:
        return QV_FOLLOW_UNFINISHED;
      case CaptureFollower::Event::kWaiting:
        return QV_FOLLOW_WAITING;
      default:
        return error.find("started the file afresh") != std::string::npos ? QV_FOLLOW_STARTED_AFRESH
                                                                          : TRACE_E_FILE;
    }
  }
  CaptureFollower follower_;
  uint64_t seen_;
};

TEST(CaptureFollowerTest, ReplaysTheTableOfFollowScenarios) {
  for (const auto& scenario : test::ParseFollowTable(kFollowScenarios)) {
    std::string failures = test::ReplayFollowScenario(
        scenario, [](const std::string& path, const test::FollowScenario& s,
                     std::function<int(const char*)> lock) {
          return std::make_unique<CommandFollower>(path, s, std::move(lock));
        });
    EXPECT_EQ(failures, "") << scenario.name;
  }
}

}  // namespace
}  // namespace qv::cli
