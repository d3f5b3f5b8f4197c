// info and dump on every file of the table of damaged and growing capture
// files: info gives the library's verdict, extent, length and reason (exit
// status 0 only for a finished capture whose input did not fail), refuses
// what is not a capture by name, and dump shows every whole record on file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands/command_line.h"
#include "support/verdict_table.h"

namespace qv::cli {
namespace {

// Parses a table compiled in as text, writes each row's bytes to a file and runs the commands on
// it, comparing their exit status and output with the row's columns. The commands run inside the
// test process through RunCommandLine, with stdout and stderr captured for each run. The files
// live in a folder that the fixture makes before the test and removes after it.
constexpr char kVerdictTable[] =
#include "capture_verdicts.inc"
    ;

struct Output {
  int status;
  std::string out;
  std::string error;
};

// argv points into the strings of words, so words must not change once the pointers are taken. The
// closing null is not counted: {"info", "--json", path} gives a count of 4 and 5 pointers.
Output Quorvental(std::vector<std::string> words) {
  words.insert(words.begin(), "quorvental");
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  int status = RunCommandLine(static_cast<int>(words.size()), argv.data());
  std::string out = ::testing::internal::GetCapturedStdout();
  return {status, out, ::testing::internal::GetCapturedStderr()};
}

class InfoVerdictsTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(folder_); }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string Write(const test::VerdictRow& row) {
    std::string path = (folder_ / (row.name + ".qvd")).string();
    std::vector<uint8_t> bytes = test::VerdictFileBytes(row);
    // The unnamed stream closes at the end of this statement, so the bytes are written out before
    // a command opens the path.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }

 private:
  // The process id keeps test processes running at once from removing each other's files.
  std::filesystem::path folder_ = std::filesystem::temp_directory_path() /
                                  ("quorvental-info-verdicts-" + std::to_string(getpid()));
};

TEST_F(InfoVerdictsTest, EveryFileOfTheTable) {
  std::vector<test::VerdictRow> rows = test::ParseVerdictTable(kVerdictTable);
  ASSERT_FALSE(rows.empty());
  for (const test::VerdictRow& row : rows) {
    SCOPED_TRACE(row.name);
    std::string path = Write(row);
    Output info = Quorvental({"info", "--json", path});
    if (row.verdict == "not_capture") {
      EXPECT_EQ(info.status, 1);
      EXPECT_NE(info.error.find(path + ": not a capture file ("), std::string::npos) << info.error;
      EXPECT_NE(info.error.find(row.reason), std::string::npos) << info.error;
      continue;
    }
    int32_t status_word = static_cast<int32_t>(row.words[6]);
    EXPECT_EQ(info.status, row.verdict == "finished" && status_word == 0 ? 0 : 1) << info.error;
    // With false, malformed JSON gives a discarded value instead of an exception, so the next
    // check can show the output.
    nlohmann::json report = nlohmann::json::parse(info.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << info.out;
    EXPECT_EQ(report.value("verdict", ""), row.verdict);
    // A missing key reads as -1, which cannot pass for an extent of 0.
    EXPECT_EQ(report.value("extent", int64_t{-1}), row.extent);
    EXPECT_EQ(report.value("length", int64_t{-1}), row.length);
    EXPECT_NE(report.value("reason", "").find(row.reason), std::string::npos) << info.out;

    uint32_t record_size = row.words[2];
    if (record_size >= 1 && record_size <= 1048576) {
      Output dump = Quorvental({"dump", "--csv", path});
      EXPECT_EQ(dump.status, 0) << dump.error;
      // One line is not a record: an extent of 3 needs 4 newlines, and an extent of 0 still needs
      // 1.
      int64_t lines = std::count(dump.out.begin(), dump.out.end(), '\n');
      EXPECT_EQ(lines - 1, row.extent) << "records dumped";
    }
  }
}

}  // namespace
}  // namespace qv::cli
