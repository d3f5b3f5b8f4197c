// The write lock of a capture file: one holder at a time, seen by readers,
// never truncating what it locks.
#include "util/capture_lock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace qv::cli {
namespace {

// Exercises the write lock on a real file in a folder of each test's own, which SetUp creates and
// TearDown deletes. Two CaptureLock objects in one process play two competing commands, and
// IsBeingWritten plays the reader. The tests take path_ through refusal, release and retaking,
// then through a missing file with create_missing off and on.
class CaptureLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("qv_lock_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "run.qvd").string();
  }
  // The locks are locals of the test body, so their destructors have released the file before this
  // deletes it.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
  std::string path_;
};

TEST_F(CaptureLockTest, OneHolderAtATimeAndReadersSeeIt) {
  std::ofstream(path_) << "0123456789";
  std::string error;
  CaptureLock first;
  ASSERT_EQ(first.TryAcquire(path_, false, &error), LockResult::kHeld) << error;
  EXPECT_TRUE(IsBeingWritten(path_));

  CaptureLock second;
  // The refusal comes only after 20 busy tries with 19 pauses of 5 ms between them, so this call
  // takes at least 95 ms.
  EXPECT_EQ(second.TryAcquire(path_, false, &error), LockResult::kLockedByAnother);
  EXPECT_EQ(error, path_ + ": another capture is writing it");
  EXPECT_FALSE(second.held());
  EXPECT_TRUE(IsBeingWritten(path_)) << "a refused attempt must not drop the holder's lock";

  first.Release();
  EXPECT_FALSE(IsBeingWritten(path_));
  EXPECT_EQ(second.TryAcquire(path_, false, &error), LockResult::kHeld) << error;
  EXPECT_EQ(std::filesystem::file_size(path_), 10u) << "locking never truncates";
}

TEST_F(CaptureLockTest, MissingFileIsCreatedOnlyWhenAsked) {
  std::string error;
  CaptureLock lock;
  EXPECT_EQ(lock.TryAcquire(path_, false, &error), LockResult::kError);
  EXPECT_NE(error.find(path_), std::string::npos) << error;
  EXPECT_FALSE(std::filesystem::exists(path_));
  EXPECT_FALSE(IsBeingWritten(path_));

  ASSERT_EQ(lock.TryAcquire(path_, true, &error), LockResult::kHeld) << error;
  EXPECT_EQ(std::filesystem::file_size(path_), 0u);

  std::string in_missing_folder = (dir_ / "no" / "run.qvd").string();
  // create_missing covers the file but not its folder. The temporary lock leaves the one held on
  // path_ alone.
  EXPECT_EQ(CaptureLock().TryAcquire(in_missing_folder, true, &error), LockResult::kError);
}

}  // namespace
}  // namespace qv::cli
