// A process that exits while a capture it destroyed from the capture's own
// callback is still finishing. The destruction returns at once and the worker
// goes on, disowned; the module joins it before the process is gone, so the
// final header reaches the file.
//
// The child is this program itself, run again with only the child test below
// selected: its read callback destroys the stream, tells the main thread,
// which exits at once, and takes its time before it returns.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <quorvental/quorvental.h>

#include "support/scripted_input.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kRecord = 13;
constexpr const char* kFileVariable = "QV_EXITING_CAPTURE_FILE";

ClassQuorvental* child_stream = nullptr;
std::atomic<bool> child_destroyed{false};

int32_t DestroyingInput(int32_t op, int32_t count, uint8_t* data, int32_t* out) {
  static int reads = 0;
  if (op == TRACE_IN_FORMAT) {
    *out = 7;
    return 0;
  }
  if (count < static_cast<int32_t>(kRecord)) return 0;
  std::memset(data, 0xAB, kRecord);
  if (++reads == 2) {
    delete child_stream;
    child_destroyed = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the main thread exits meanwhile
  }
  return kRecord;
}

TEST(ExitingCapture, ChildExitsWhileItsWorkerFinishes) {
  const char* file = std::getenv(kFileVariable);
  if (file == nullptr) {
    GTEST_SKIP() << "runs only as the child of ExitingCapture.FinalHeaderReachesTheFile";
  }
  child_stream = new ClassQuorvental(0, file, kRecord, nullptr);
  ASSERT_EQ(child_stream->StartInputStream(0, DestroyingInput), 0);
  while (!child_destroyed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::exit(0);
}

TEST(ExitingCapture, FinalHeaderReachesTheFile) {
#if defined(_WIN32)
  GTEST_SKIP() << "on Windows the process's exit ends every other thread before the module "
                  "hears of it, so nothing can finish the capture";
#else
  std::string name = fs::absolute(qv::test::UniqueName("exiting")).string();
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string child_tmp = fs::absolute(qv::test::UniqueName("child")).string();
  fs::create_directory(child_tmp);
  std::string command =
      "TMPDIR='" + child_tmp + "' " + kFileVariable + "='" + name + "' '" + self +
      "' --gtest_filter=ExitingCapture.ChildExitsWhileItsWorkerFinishes >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  qv::test::HeaderWords h = qv::test::ReadHeaderWords(name);
  EXPECT_EQ(h.format, 7);
  EXPECT_EQ(h.totalLength, 32 + 2 * kRecord);
  EXPECT_EQ(h.recordCount, 2u);
  EXPECT_EQ(qv::test::FileLength(name), 32 + 2 * kRecord);
#endif
}

}  // namespace
