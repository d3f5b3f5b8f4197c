// The library's follower of capture files (qv_follow_*): the table of follow
// scenarios that every follower replays, and what only the C interface has.
#include <gtest/gtest.h>

#include <quorvental/quorvental_c.h>

#include <string>
#include <vector>

#include "support/follow_table.h"

namespace {

#include "follow_scenarios.inc"

// The C interface itself, one look per call.
class CFollower : public qv::test::FollowSubject {
 public:
  CFollower(const std::string& path, const qv::test::FollowScenario& scenario,
            std::function<int(const char*)> lock)
      : lock_(std::move(lock)) {
    qv_follow_settings settings = {0, scenario.settle_ms, &CFollower::AskLock, this};
    EXPECT_EQ(qv_follow_open(path.c_str(), scenario.from, &settings, &follower_, nullptr, 0), 0);
  }
  ~CFollower() override { qv_follow_close(follower_); }

  qv::test::LookAnswer Look() override {
    qv::test::LookAnswer answer;
    char reason[512];
    int64_t available = 0;
    answer.event = qv_follow_next(follower_, 0, &available, reason, sizeof reason);
    if (answer.event == QV_FOLLOW_RECORDS) {
      qv_file_header header;
      EXPECT_EQ(qv_follow_get_header(follower_, &header), 0);
      answer.records.resize(static_cast<size_t>(available) * header.recordSize);
      int read = qv_follow_read(follower_, available, answer.records.data(), reason, sizeof reason);
      if (read != 0) {
        answer.event = read;
        answer.records.clear();
      }
    }
    answer.reason = reason;
    return answer;
  }

 private:
  static int32_t AskLock(void* context, const char* path) {
    return static_cast<CFollower*>(context)->lock_(path);
  }
  std::function<int(const char*)> lock_;
  qv_follower* follower_ = nullptr;
};

TEST(CaptureFollowTest, ReplaysTheTableOfFollowScenarios) {
  std::vector<qv::test::FollowScenario> scenarios = qv::test::ParseFollowTable(kFollowScenarios);
  ASSERT_GE(scenarios.size(), 10u);
  for (const auto& scenario : scenarios) {
    std::string failures = qv::test::ReplayFollowScenario(
        scenario, [](const std::string& path, const qv::test::FollowScenario& s,
                     std::function<int(const char*)> lock) {
          return std::make_unique<CFollower>(path, s, std::move(lock));
        });
    EXPECT_EQ(failures, "") << scenario.name;
  }
}

TEST(CaptureFollowTest, RefusesWhatItCannotTake) {
  qv_follower* follower = nullptr;
  EXPECT_EQ(qv_follow_open(nullptr, 0, nullptr, &follower, nullptr, 0), TRACE_E_PARAM);
  EXPECT_EQ(qv_follow_open("x.qvd", -1, nullptr, &follower, nullptr, 0), TRACE_E_PARAM);
  EXPECT_EQ(follower, nullptr);
  ASSERT_EQ(qv_follow_open("no_such_dir/x.qvd", 0, nullptr, &follower, nullptr, 0), 0);
  int64_t available = 0;
  char reason[128];
  EXPECT_EQ(qv_follow_next(follower, 0, &available, reason, sizeof reason), TRACE_E_FILE);
  EXPECT_STREQ(reason, "no such file");
  EXPECT_EQ(qv_follow_next(follower, 0, nullptr, nullptr, 0), TRACE_E_PARAM);
  EXPECT_EQ(qv_follow_read(follower, 1, nullptr, nullptr, 0), TRACE_E_PARAM);
  uint8_t record[QV_RECORD_SIZE];
  EXPECT_EQ(qv_follow_read(follower, 1, record, nullptr, 0), TRACE_E_RANGE);
  qv_file_header header;
  EXPECT_EQ(qv_follow_get_header(follower, &header), TRACE_E_FILE);
  qv_follow_close(follower);
  qv_follow_close(nullptr);
}

// A record read while a capture started the file afresh and grew it: the
// records read in that moment are the new capture's, so none is delivered.
TEST(CaptureFollowTest, ARestartBetweenTheLookAndTheReadDeliversNothing) {
  qv::test::ScenarioFile file("restart_before_the_read");
  ASSERT_TRUE(file.Do("lock", "") && file.Do("start", "2") && file.Do("append", "3"));
  qv_follow_settings settings = {0, -1, nullptr, nullptr};
  qv_follower* follower = nullptr;
  ASSERT_EQ(qv_follow_open(file.path().c_str(), 0, &settings, &follower, nullptr, 0), 0);
  int64_t available = 0;
  std::vector<uint8_t> records(20 * QV_RECORD_SIZE);
  ASSERT_EQ(qv_follow_next(follower, 0, &available, nullptr, 0), QV_FOLLOW_RECORDS);
  ASSERT_EQ(qv_follow_read(follower, available, records.data(), nullptr, 0), 0);
  ASSERT_TRUE(file.Do("append", "2"));
  ASSERT_EQ(qv_follow_next(follower, 0, &available, nullptr, 0), QV_FOLLOW_RECORDS);
  ASSERT_TRUE(file.Do("start", "2") && file.Do("append", "9"));
  char reason[256];
  EXPECT_EQ(qv_follow_read(follower, available, records.data(), reason, sizeof reason),
            QV_FOLLOW_STARTED_AFRESH);
  EXPECT_NE(std::string(reason).find("record 0 holds other bytes"), std::string::npos) << reason;
  int64_t position = -1;
  qv_follow_get_position(follower, &position, nullptr);
  EXPECT_EQ(position, 3);
  qv_follow_close(follower);
}

}  // namespace
