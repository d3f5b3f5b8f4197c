// OutputFile: an output never lands on an input, and only a committed one
// takes the place of the file that was there.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "outputs/output_file.h"

namespace qv::cli {
namespace {

namespace fs = std::filesystem;

// Gives each test a folder of its own, with one input file in it, as the current directory, so
// that the tests can use short relative names.
class OutputFileTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("qv_output_" + std::to_string(reinterpret_cast<uintptr_t>(this)));
    fs::create_directories(folder_);
    fs::current_path(folder_);
    Put("input.qvd", "records");
  }
  // The process steps out of the folder before it is removed, so that it is not left with a
  // current directory that no longer exists.
  void TearDown() override {
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(folder_);
  }
  static void Put(const std::string& name, const std::string& text) {
    // The stream is a temporary, closed at the end of this statement, so the text is in the file
    // before the next step looks at it.
    std::ofstream(name, std::ios::binary) << text;
  }
  // A file that cannot be opened reads as an empty string, the same as an empty file.
  static std::string Get(const std::string& name) {
    std::ostringstream text;
    text << std::ifstream(name, std::ios::binary).rdbuf();
    return text.str();
  }
  // The files of the folder: no temporary file is left behind.
  size_t Files() const {
    // Counts the direct entries, links and folders included, without going into subfolders.
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder_), {}));
  }

  fs::path folder_;
};

TEST_F(OutputFileTest, RefusesAnInputUnderAnyName) {
  // A hard link shares the file but not its name, so comparing paths as text, or even with links
  // resolved, would not find it to be the input.
  fs::create_hard_link("input.qvd", "hard.qvd");
  fs::create_symlink("input.qvd", "soft.qvd");
  fs::create_directory("folder");
  for (const char* name : {"input.qvd", "./input.qvd", "hard.qvd", "soft.qvd", "folder"}) {
    OutputFile out;
    std::string error;
    EXPECT_FALSE(out.Open(name, {"input.qvd"}, &error)) << name;
    EXPECT_NE(error.find(name), std::string::npos) << error;
  }
  EXPECT_EQ(Get("input.qvd"), "records");
  // The input, the two links and the folder: the refused attempts added nothing.
  EXPECT_EQ(Files(), 4u);
}

TEST_F(OutputFileTest, OnlyACommittedOutputReplacesThePreviousFile) {
  Put("out.svg", "previous");
  std::string error;
  {
    // The scope ends without a Commit, so the destructor has to discard what was written.
    OutputFile abandoned;  // a run that fails after writing part of its output
    ASSERT_TRUE(abandoned.Open("out.svg", {"input.qvd"}, &error)) << error;
    EXPECT_TRUE(abandoned.Write("half"));
  }
  EXPECT_EQ(Get("out.svg"), "previous");
  EXPECT_EQ(Files(), 2u);

  OutputFile out;
  ASSERT_TRUE(out.Open("out.svg", {"input.qvd"}, &error)) << error;
  out.Write("new ");
  out.Write("picture");
  EXPECT_EQ(Get("out.svg"), "previous");  // nothing shows before the commit
  ASSERT_TRUE(out.Commit(&error)) << error;
  EXPECT_EQ(Get("out.svg"), "new picture");
  EXPECT_EQ(Files(), 2u);
}

TEST_F(OutputFileTest, ALinkStaysALinkToTheNewFile) {
  Put("target.vcd", "previous");
  // A plain rename onto link.vcd would replace the link itself, so the commit has to work on the
  // file it leads to.
  fs::create_symlink("target.vcd", "link.vcd");
  OutputFile out;
  std::string error;
  ASSERT_TRUE(out.Open("link.vcd", {"input.qvd"}, &error)) << error;
  out.Write("new");
  ASSERT_TRUE(out.Commit(&error)) << error;
  EXPECT_TRUE(fs::is_symlink("link.vcd"));
  EXPECT_EQ(Get("target.vcd"), "new");
}

// Writes `text` to `name` through an OutputFile; false with `error` set.
bool Replace(const std::string& name, const std::string& text, std::string* error) {
  // The input is named relative to the current directory, so this works only inside a test of the
  // fixture.
  OutputFile out;
  if (!out.Open(name, {"input.qvd"}, error)) return false;
  out.Write(text);
  return out.Commit(error);
}

TEST_F(OutputFileTest, TheNewFileTakesTheOldOnesMode) {
  Put("target.vcd", "previous");
  fs::create_symlink("target.vcd", "link.vcd");
  // Modes 0600 and 0744: no single default mode for new files could pass both rounds.
  for (fs::perms mode : {fs::perms::owner_read | fs::perms::owner_write,
                         fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read}) {
    fs::permissions("target.vcd", mode);
    for (const char* name : {"target.vcd", "link.vcd"}) {
      std::string error;
      // The name doubles as the text, so each round writes something other than the round before,
      // and an old file left in place would show.
      ASSERT_TRUE(Replace(name, name, &error)) << error;
      EXPECT_EQ(fs::status("target.vcd").permissions(), mode) << name;
      EXPECT_EQ(Get("target.vcd"), name);
    }
  }
  EXPECT_TRUE(fs::is_symlink("link.vcd"));
}

TEST_F(OutputFileTest, ADanglingLinkGetsItsFile) {
  fs::create_directory("folder");
  fs::create_symlink("folder/later.vcd", "link.vcd");
  // The chain is link-to-link.vcd, link.vcd, folder/later.vcd; only the last does not exist yet,
  // and both links must survive its creation.
  fs::create_symlink("link.vcd", "link-to-link.vcd");
  std::string error;
  ASSERT_TRUE(Replace("link-to-link.vcd", "new", &error)) << error;
  EXPECT_TRUE(fs::is_symlink("link.vcd") && fs::is_symlink("link-to-link.vcd"));
  EXPECT_EQ(Get("folder/later.vcd"), "new");

  // Here the folder of the target is missing too, so the file cannot be created, and the error
  // must name the place the link leads to.
  fs::create_symlink("no-such-folder/x.vcd", "nowhere.vcd");
  EXPECT_FALSE(Replace("nowhere.vcd", "new", &error));
  EXPECT_NE(error.find("no-such-folder/x.vcd, where its link leads"), std::string::npos) << error;
  EXPECT_TRUE(fs::is_symlink("nowhere.vcd"));
}

TEST_F(OutputFileTest, RefusesALoopOfLinks) {
  // Two links that lead to each other, and one that leads to itself: following either never
  // reaches a file.
  fs::create_symlink("b.vcd", "a.vcd");
  fs::create_symlink("a.vcd", "b.vcd");
  fs::create_symlink("self.vcd", "self.vcd");
  for (const char* name : {"a.vcd", "self.vcd"}) {
    std::string error;
    EXPECT_FALSE(Replace(name, "new", &error)) << name;
    EXPECT_NE(error.find("is a loop of links"), std::string::npos) << error;
  }
  EXPECT_TRUE(fs::is_symlink("a.vcd") && fs::is_symlink("b.vcd") && fs::is_symlink("self.vcd"));
  EXPECT_EQ(Files(), 4u);  // nothing left behind
}

// A request to stop that ends a run while it writes its output: the signal
// ends the process as it would have, and the temporary file is gone; one
// that is ignored (nohup) stays ignored, and the run goes on.
TEST_F(OutputFileTest, AStopRemovesTheTemporaryFile) {
  struct Case {
    int signal_number;
    bool ignored;
  };
  for (Case c : {Case{SIGINT, false}, Case{SIGTERM, false}, Case{SIGHUP, false},
                 Case{SIGHUP, true}}) {
    // The signal is raised in a child, so that it ends the child and not the test run, and the
    // parent can read how it died.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Set before Open, as a process started under nohup would find it.
      if (c.ignored) std::signal(c.signal_number, SIG_IGN);
      OutputFile out;
      std::string error;
      // _exit leaves out the exit handlers and stream flushing that the child inherited from the
      // test program. Codes 3 and 4 tell a failed start from a failed commit.
      if (!out.Open("out.vcd", {"input.qvd"}, &error) || !out.Write("half")) _exit(3);
      // Returns when the signal is ignored, and the run then goes on to commit.
      raise(c.signal_number);
      _exit(out.Commit(&error) ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (c.ignored) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      EXPECT_EQ(Get("out.vcd"), "half");
      // Removed so that the count below is 1 in this case as well.
      fs::remove("out.vcd");
    } else {
      // The child must die of the signal itself; an ordinary exit, with whatever code, does not
      // pass. Such a death runs no destructors, so the temporary file has to be removed on the
      // signal's own path.
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal_number)
          << c.signal_number << ": " << status;
    }
    EXPECT_EQ(Files(), 1u) << c.signal_number;  // the input alone
  }
}

}  // namespace
}  // namespace qv::cli
