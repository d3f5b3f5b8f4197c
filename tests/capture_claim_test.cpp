// A writer's claim of a capture file (qv_file_claim): the lock, the append
// judgement under it with its remedy code, and a stream that holds a claim
// and lets go of it after its final header.
#include <gtest/gtest.h>

#include <quorvental/quorvental_c.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "support/follow_table.h"

namespace {

TEST(CaptureClaimTest, JudgesAnAppendUnderTheLockWithItsRemedy) {
  struct {
    const char* name;
    const char* steps;  // writer's steps, as the follow table writes files
    int32_t format;
    int fit;
    int remedy;
  } cases[] = {
      {"missing", "", 2, QV_APPEND_FITS, QV_REMEDY_NONE},
      {"finished, same format", "start 2;append 3;finish", 2, QV_APPEND_FITS, QV_REMEDY_NONE},
      {"crashed", "start 2;append 3", 2, QV_APPEND_UNFINISHED, QV_REMEDY_RECOVER},
      {"cut off", "start 2;append 3;finish;cut 60", 2, QV_APPEND_UNSOUND, QV_REMEDY_REPAIR},
      {"another format", "start 2;append 3;finish", 3, QV_APPEND_FORMAT, QV_REMEDY_START_AFRESH},
      {"no capture", "cut 40", 2, QV_APPEND_NOT_CAPTURE, QV_REMEDY_START_AFRESH},
  };
  for (const auto& c : cases) {
    qv::test::ScenarioFile file(std::string("claim_") + c.name);
    std::string steps = c.steps;
    for (size_t at = 0; at < steps.size();) {
      size_t end = steps.find(';', at);
      std::string step = steps.substr(at, end == std::string::npos ? end : end - at);
      size_t space = step.find(' ');
      ASSERT_TRUE(
          file.Do(step.substr(0, space), space == std::string::npos ? "" : step.substr(space + 1)));
      at = end == std::string::npos ? steps.size() : end + 1;
    }
    qv_claim* claim = nullptr;
    ASSERT_EQ(qv_file_claim(file.path().c_str(), QV_LOCK_CREATE, &claim, nullptr, 0), 0) << c.name;
    char reason[512];
    if (&c == &cases[0]) {  // a writer who meets the lock tries for 100 ms: once is enough
      qv_claim* second = nullptr;
      EXPECT_EQ(qv_file_claim(file.path().c_str(), 0, &second, reason, sizeof reason),
                QV_CLAIM_BUSY);
      EXPECT_STREQ(reason, "another capture is writing it");
    }
    int32_t remedy = -1;
    EXPECT_EQ(qv_claim_check_append(claim, c.format, 13, &remedy, reason, sizeof reason), c.fit)
        << c.name << ": " << reason;
    EXPECT_EQ(remedy, c.remedy) << c.name;
    qv_claim_release(claim);
    EXPECT_EQ(qv_file_probe_lock(file.path().c_str()), 0) << c.name;
  }
}

// An input that gives nothing until it is told to end.
struct HeldInput {
  std::atomic<bool> end{false};
  static int32_t QUORVENTAL_C_CALL Read(void* context, int32_t op, int32_t, uint8_t*,
                                        int32_t* out) {
    if (op == TRACE_IN_FORMAT) {
      *out = TRACE_FORMAT_PACKET;
      return 0;
    }
    return static_cast<HeldInput*>(context)->end ? TRACE_INPUT_END : 0;
  }
};

TEST(CaptureClaimTest, AStreamLetsGoOfItsClaimAfterTheFinalHeader) {
  qv::test::ScenarioFile file("claim_held_by_a_stream");
  const char* path = file.path().c_str();
  int32_t stream = qv_stream_create(0, path, 13, nullptr);
  ASSERT_GE(stream, 0);
  qv_claim* claim = nullptr;
  ASSERT_EQ(qv_file_claim(path, QV_LOCK_CREATE, &claim, nullptr, 0), 0);
  ASSERT_EQ(qv_stream_hold_claim(stream, claim), 0);
  HeldInput input;
  ASSERT_EQ(qv_stream_start_with_context(stream, TRACE_START_NEW_FILE, &HeldInput::Read, nullptr,
                                         nullptr, &input),
            0);
  EXPECT_EQ(qv_file_probe_lock(path), 1);
  input.end = true;
  // A look that finds the lock free finds the final header: the capture's
  // last act before it is idle lets go.
  for (int i = 0; i < 20000 && qv_file_probe_lock(path) == 1; ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  qv_file* reader = nullptr;
  ASSERT_EQ(qv_file_open(path, &reader, nullptr, 0), 0);
  EXPECT_EQ(qv_file_verdict(reader, nullptr, 0), QV_FILE_FINISHED);
  qv_file_close(reader);
  EXPECT_EQ(qv_file_probe_lock(path), 0);
  qv_stream_destroy(stream);
}

TEST(CaptureClaimTest, AStartThatFailsAndAStreamDestroyedLetGo) {
  qv::test::ScenarioFile file("claim_let_go");
  const char* path = file.path().c_str();
  int32_t stream = qv_stream_create(0, path, 13, nullptr);
  qv_claim* claim = nullptr;
  ASSERT_EQ(qv_file_claim(path, QV_LOCK_CREATE, &claim, nullptr, 0), 0);
  ASSERT_EQ(qv_stream_hold_claim(stream, claim), 0);
  EXPECT_EQ(qv_stream_start_with_context(stream, 0, nullptr, nullptr, nullptr, nullptr),
            TRACE_E_PARAM);
  EXPECT_EQ(qv_file_probe_lock(path), 0);
  ASSERT_EQ(qv_file_claim(path, 0, &claim, nullptr, 0), 0);
  ASSERT_EQ(qv_stream_hold_claim(stream, claim), 0);
  qv_stream_destroy(stream);
  EXPECT_EQ(qv_file_probe_lock(path), 0);
  ASSERT_EQ(qv_file_claim(path, 0, &claim, nullptr, 0), 0);
  EXPECT_EQ(qv_stream_hold_claim(stream, claim), TRACE_E_NOOBJECT);
  EXPECT_EQ(qv_file_probe_lock(path), 0);
  EXPECT_EQ(qv_stream_hold_claim(stream, nullptr), TRACE_E_PARAM);
}

}  // namespace
