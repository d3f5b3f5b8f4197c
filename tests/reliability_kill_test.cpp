// A process killed with SIGKILL in the middle of a capture that appends to a
// file of earlier captures. The header is rewritten only when a capture ends,
// so the file keeps the header of the capture's start, and every record of the
// earlier captures reads back; the killed capture's records lie uncounted
// behind them.
//
// The victim is this program itself, run again with only the child test
// below selected; it tells the parent through a marker file that its capture
// has written records, and then waits to be killed.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <quorvental/quorvental.h>

#include "support/scripted_input.h"
#include "support/seams.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using qv::test::BytesOf;
using qv::test::CountingReads;
using qv::test::InputScript;
using qv::test::InputSlot;
using qv::test::ReadWholeFile;
using qv::test::ScriptedInputProc;

constexpr uint32_t kRecord = 13;
constexpr int32_t kRawFormat = 7;
constexpr const char* kFileVariable = "QV_KILLED_CAPTURE_FILE";
constexpr const char* kMarkerVariable = "QV_KILLED_CAPTURE_MARKER";

template <class Done>
bool WaitFor(Done done, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

#if !defined(_WIN32)
// Gone, or a zombie that no one has reaped yet: either way it writes no more.
bool ProcessEnded(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  size_t close = line.rfind(')');
  return close == std::string::npos || line.compare(close + 2, 1, "Z") == 0;
}
#endif

// The child's input: records without end, and the marker once some are on file.
std::string marker_path;
int32_t EndlessInput(int32_t op, int32_t count, uint8_t* data, int32_t* out) {
  static int reads = 0;
  if (op == TRACE_IN_FORMAT) {
    *out = kRawFormat;
    return 0;
  }
  constexpr int32_t kChunk = 10 * kRecord;
  if (count < kChunk) return 0;
  for (int32_t i = 0; i < kChunk; ++i) data[i] = static_cast<uint8_t>(0xC0 + i);
  if (++reads == 5) std::ofstream(marker_path) << "running\n";
  return kChunk;
}

TEST(KilledCapture, ChildCapturesUntilKilled) {
  const char* file = std::getenv(kFileVariable);
  const char* marker = std::getenv(kMarkerVariable);
  if (file == nullptr || marker == nullptr) {
    GTEST_SKIP() << "runs only as the victim of KilledCapture.FileKeepsTheHeaderOfTheStart";
  }
  marker_path = marker;
  ClassQuorvental stream(0, file, kRecord, nullptr);
  ASSERT_EQ(stream.StartInputStream(0, EndlessInput), 0);
  std::this_thread::sleep_for(std::chrono::seconds(60));
  FAIL() << "not killed within a minute";
}

TEST(KilledCapture, FileKeepsTheHeaderOfTheStart) {
#if defined(_WIN32)
  GTEST_SKIP() << "kills a POSIX process with SIGKILL and finds it through /proc; the Windows "
                  "build has neither";
#else
  std::string name = fs::absolute(qv::test::UniqueName("killed")).string();
  std::vector<qv::test::ScriptedRead> earlier = CountingReads({10 * kRecord, 5 * kRecord});
  {
    qv::test::fault::SetSleepScale(5);
    ClassQuorvental stream(0, name.c_str(), kRecord, nullptr);
    for (const auto& read : earlier) {  // two captures, 10 and 5 records
      InputSlot(0).Load(InputScript{kRawFormat, {read}});
      ASSERT_EQ(stream.StartInputStream(0, ScriptedInputProc<0>), 0);
      ASSERT_TRUE(qv::test::WaitForIdle(stream));
    }
    qv::test::fault::Clear();
  }
  std::vector<uint8_t> before = ReadWholeFile(name);
  ASSERT_EQ(before.size(), 32u + 15 * kRecord);

  std::string marker = fs::absolute(qv::test::UniqueName("marker")).string();
  std::string pid_file = fs::absolute(qv::test::UniqueName("pid")).string();
  std::string self = fs::read_symlink("/proc/self/exe").string();
  // The child's own scratch folder lies inside this one, so it goes with it.
  std::string child_tmp = fs::absolute(qv::test::UniqueName("child")).string();
  fs::create_directory(child_tmp);
  std::string command = "TMPDIR='" + child_tmp + "' " + std::string(kFileVariable) + "='" + name +
                        "' " + kMarkerVariable + "='" + marker + "' '" + self +
                        "' --gtest_filter=KilledCapture.ChildCapturesUntilKilled >/dev/null 2>&1 & "
                        "echo $! > '" +
                        pid_file + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::string pid;
  ASSERT_TRUE(WaitFor([&] { return std::ifstream(pid_file) >> pid ? true : false; },
                      std::chrono::seconds(10)));
  bool running = WaitFor([&] { return qv::test::FileExists(marker); }, std::chrono::seconds(30));
  EXPECT_EQ(std::system(("kill -KILL " + pid).c_str()), 0);
  ASSERT_TRUE(running) << "the child never got its capture going";
  ASSERT_TRUE(WaitFor([&] { return ProcessEnded(pid); }, std::chrono::seconds(10)));

  std::vector<uint8_t> after = ReadWholeFile(name);
  ASSERT_GT(after.size(), before.size()) << "the killed capture wrote nothing";
  EXPECT_EQ(std::vector<uint8_t>(after.begin(), after.begin() + static_cast<long>(before.size())),
            before);

  ClassQuorvental reader(0, name.c_str(), kRecord, nullptr);
  int32_t first = 9, last = 9;
  EXPECT_EQ(reader.GetCurrentRange(&first, &last), 0);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(last, 14);
  std::vector<uint8_t> records(15 * kRecord);
  EXPECT_EQ(reader.GetRecords(0, 15, records.data()), 0);
  EXPECT_EQ(records, BytesOf(earlier));
#endif
}

}  // namespace
