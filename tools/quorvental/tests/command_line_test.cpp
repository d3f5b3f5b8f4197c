// The command line's own checks: every wrong value, subcommand or flag gets
// exit status 2 and one short line on standard error that starts with
// "quorvental: " and says what to give instead.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "commands/command_line.h"

namespace qv::cli {
namespace {

// What one run of the command line leaves behind: the value RunCommandLine returned and everything
// it wrote to standard error, newlines included, so that a row can also pin where a line ends.
struct LineResult {
  int status;
  std::string error;
};

// Runs the command line in a fresh folder, so that a row which were wrongly
// accepted could not write beside the test.
LineResult RunLine(const std::string& line) {
  // The program's own name takes argv[0], so an empty row still runs with one argument and tests a
  // command given no subcommand.
  std::vector<std::string> words{"quorvental"};
  std::istringstream split(line);
  // Splits at whitespace with no quoting, so no row can pass an empty argument or one that holds a
  // space.
  for (std::string word; split >> word;) words.push_back(word);
  std::vector<char*> argv;
  // The pointers lead into the strings of words, so words must not grow or change from here until
  // the run is over.
  for (std::string& word : words) argv.push_back(word.data());
  // A null pointer ends the array as it does for main, and the count passed below leaves it out:
  // "dump --jsn" makes three words and four entries.
  argv.push_back(nullptr);

  std::filesystem::path before = std::filesystem::current_path();
  // The process id keeps test processes that run at once apart. Rows of one process share the
  // name, one after another, each finding the folder empty because the run before removed it.
  std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                 ("quorvental-command-line-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  // Relative names in a row, such as packet.qvd or x.bin, now resolve in the empty folder. No
  // input file exists there, so the expected complaint has to come without one.
  std::filesystem::current_path(folder);
  ::testing::internal::CaptureStderr();
  int status = RunCommandLine(static_cast<int>(words.size()), argv.data());
  std::string error = ::testing::internal::GetCapturedStderr();
  // Steps back out before the folder is removed; otherwise the process would stand in a deleted
  // directory and the next row could not ask for its current path.
  std::filesystem::current_path(before);
  std::filesystem::remove_all(folder);
  return {status, error};
}

// A command line without the program's name, and a text that standard error must contain. A
// message may stop early, as with a long list of choices; one that ends in a newline also proves
// that nothing follows, such as a suggested option.
struct Row {
  const char* line;
  const char* message;
};

// Numbers are tried at and past their limits: 9223372036854775808 is one more than the largest
// accepted index, and 1e400 overflows a double. The nan rows matter because nan compares false
// with both bounds, so a test for too small or too large alone would let it through.
constexpr Row kUsageRows[] = {
    {"dump --first -1 packet.qvd",
     "--first: -1 is not a record index; give a whole number, 0 or more"},
    {"dump --count x packet.qvd", "--count: x is not a record count"},
    {"export --vcd -o x.vcd --first 99999999999999999999 packet.qvd",
     "--first: 99999999999999999999 is too large for a record index; give at most "
     "9223372036854775807"},
    {"dump --count 9223372036854775808 packet.qvd",
     "--count: 9223372036854775808 is too large for a record count"},
    {"profile --top -3 packet.qvd",
     "--top: -3 is not a number of rows; give a whole number from 0 to 4294967295"},
    {"profile --range abc packet.qvd",
     "--range: abc is not a number of bytes; give a whole number from 1 to 4294967296"},
    {"synth --format serial -o x.bin --seed 99999999999999999999",
     "--seed: 99999999999999999999 is not a seed; give a whole number from 0 to"},
    {"capture -o x.qvd --record-size 0 ten.bin",
     "--record-size: 0 is not a record size; give a whole number from 1 to 1048576"},
    {"capture -o x.qvd --duration nan ten.bin",
     "--duration: nan is not a duration in seconds; give a number above 0, at most 31622400"},
    {"capture -o x.qvd --duration 9.3e9 ten.bin", "--duration: 9.3e9 is not a duration in seconds"},
    {"capture -o x.qvd --duration inf ten.bin", "--duration: inf is not a duration"},
    {"dump --follow --settle -inf packet.qvd",
     "--settle: -inf is not a time in seconds; give a number from 0 to 86400"},
    {"dump --follow --settle NAN packet.qvd", "--settle: NAN is not a time in seconds"},
    {"dump --follow --settle 1e400 packet.qvd", "--settle: 1e400 is not a time in seconds"},
    {"top --interval nan packet.qvd",
     "--interval: nan is not a time in seconds; give a number from 0.01 to 3600"},
    {"top --min-share inf packet.qvd", "--min-share: inf is not a share in percent"},
    {"export --trace-events -o x.json --rate nan packet.qvd",
     "--rate: nan is not a rate in records a second; give a number above 0, at most 1000000000000"},
    {"frobnicate",
     "frobnicate: no such subcommand; give one of capture, info, dump, recover, import, synth, "
     "plot, "
     "profile, export, "
     "coverage, annotate, top, serve"},
    {"", "give a subcommand: capture, info"},
    {"--frobnicate", "--frobnicate: no such option; give a subcommand: capture, info"},
    {"synth --format 2 -o x.bin",
     "--format: 2 is not a trace synth writes; give serial, packet or packet-ext"},
    {"capture -o x.qvd --format morse",
     "--format: morse is not a format; give auto, serial, packet, packet-ext, raw or a number"},
    // capture, top and serve take the capture's options alike (AddCaptureOptions).
    {"serve --port 0 --format morse -",
     "--format: morse is not a format; give auto, serial, packet, packet-ext, raw or a number"},
    {"top --record-size 0 -",
     "--record-size: 0 is not a record size; give a whole number from 1 to 1048576"},
    {"serve --port 0 --baud 0 -",
     "--baud: 0 is not a baud rate; give a whole number from 1 to 4294967295"},
    {"recover --format auto x.qvd",
     "--format: auto is not a format; give serial, packet, packet-ext, raw or a number"},
    {"capture -o - ten.bin", "-o -: a capture is written to a file; name one"},
    {"capture -o x.qvd tcp://127.0.0.1",
     "tcp://127.0.0.1: not an address of the form tcp://HOST:PORT"},
    {"capture -o x.qvd tcp://localhost:99999",
     "tcp://localhost:99999: not an address of the form tcp://HOST:PORT (PORT 1 to 65535"},
    {"capture -o x.qvd --baud 9600 ten.bin", "--baud is for a serial port, and ten.bin is none"},
    {"export packet.qvd -o e.vcd", "export: give one format flag: --vcd"},
    // An unknown option is named before what it leads CLI11 to say of the
    // rest of the line, with the nearest long spelling when one is near.
    {"dump --jsn packet.qvd",
     "quorvental: --jsn: dump has no such option; did you mean --json? (see quorvental dump "
     "--help)\n"},
    {"dump --jsn", "--jsn: dump has no such option; did you mean --json?"},
    {"dump --js packet.qvd", "--js: dump has no such option; did you mean --json?"},
    {"profile --elff program.elf packet.qvd",
     "--elff: profile has no such option; did you mean --elf?"},
    {"capture --formt=packet -o x.qvd ten.bin",
     "--formt: capture has no such option; did you mean --format?"},
    {"dump --frobnicate packet.qvd",
     "quorvental: --frobnicate: dump has no such option (see quorvental dump --help)\n"},
    {"dump -x packet.qvd",
     "quorvental: -x: dump has no such option (see quorvental dump --help)\n"},
};

TEST(CommandLine, WrongLinesGetStatusTwoAndOneShortLineThatSaysWhatToGive) {
  for (const Row& row : kUsageRows) {
    // Names the row in each failure below, since all rows fail at the same source lines.
    SCOPED_TRACE(row.line);
    LineResult run = RunLine(row.line);
    // These checks do not stop the test, so one bad row still lets the rest run.
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.error.find(row.message), std::string::npos) << run.error;
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    EXPECT_EQ(run.error.rfind("quorvental: ", 0), 0u) << run.error;
    // The newline's index is the first line's length, so 199 characters pass and 200 fail. Output
    // with no newline fails too, as find then returns npos, the largest value.
    EXPECT_LT(run.error.find('\n'), 200u) << run.error;
  }
}

}  // namespace
}  // namespace qv::cli
