/*
 * The tests run whole lackey and qemu logs, and single refused lines, through TracerLogReader and
 * look at what its callbacks and error text give. ReadLog does the feeding and gathers the outcome
 * in a Read, so each test only compares its fields. One test varies the piece size over good logs,
 * and the other keeps it at 3 bytes over bad ones.
 */
#include "imports/tracer_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::cli {
namespace {

struct Read {
  bool fed = false;
  // True only if every Feed and then Finish succeeded, so it implies fed.
  bool finished = false;
  std::vector<uint64_t> addresses;
  std::vector<std::string> others;  // the lines neither instructions nor foreign
  std::string error;
};

// The log fed in pieces of `piece` bytes, then finished.
Read ReadLog(Tracer tracer, const std::string& log, size_t piece) {
  Read read;
  TracerLogReader reader(tracer, [&](uint64_t address, std::string*) {
    read.addresses.push_back(address);
    return true;
  });
  reader.OnOtherLine([&](std::string_view line) { read.others.emplace_back(line); });
  read.fed = true;
  // A refused piece ends the loop and also skips Finish below, so the error stays that of the
  // first call that failed. The last piece may be short, as substr stops at the end of the log.
  for (size_t at = 0; at < log.size() && read.fed; at += piece) {
    read.fed = reader.Feed(std::string_view(log).substr(at, piece), &read.error);
  }
  read.finished = read.fed && reader.Finish(&read.error);
  return read;
}

// Besides the three instruction lines there are eight others, among them the S and M data accesses
// and a line that starts with neither == nor --. One instruction line ends in \r\n, and its
// address must come out all the same.
const char kLackeyLog[] =
    "==5464== Lackey, an example Valgrind tool\n"
    "==5464== \n"
    "I  0401aba0,3\n"
    " S 1fff0004b8,8\n"
    "I  0401b7a0,1\r\n"
    " M 04032e50,4\n"
    "--5464-- Reading syms from /usr/lib/x86_64-linux-gnu/libc.so.6\n"
    "--5464-- summarise_context(loc_start = 0x10): cannot summarise(why=1):   \n"
    "0x30a: [0]={ 56(r3) { u  u  u  c-56 u  u  c-8 u  u  u  }\n"
    "I  ffffffffff600000,7\n"
    "==5464== Exit code:       0\n";

// The address expected from each line is the second field in the brackets, as in 0000004002820ba0
// of the first. The empty line must be passed over.
const char kQemuLog[] =
    "Trace 0: 0x7fdf5c000100 [0000000000000000/0000004002820ba0/1040c0b3/00000201] \n"
    "Trace 0: 0x7f4f01e00200 [0000000001009331/0000000000400584/00000001/00000201] _start\n"
    "\n"
    "Trace 12: 0x7f4f01e00300 [00000000/00010000/00000000/ff200000] main\n";

// Whatever the pieces the log arrives in, down to single bytes, the same
// addresses come out.
TEST(TracerLog, GivesEachInstructionWhereverThePiecesCutTheLines) {
  // 4096 is more than either log holds, so that round feeds each in one piece.
  for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}}) {
    SCOPED_TRACE(piece);
    Read lackey = ReadLog(Tracer::kLackey, kLackeyLog, piece);
    EXPECT_TRUE(lackey.finished) << lackey.error;
    EXPECT_EQ(lackey.addresses,
              (std::vector<uint64_t>{0x0401aba0, 0x0401b7a0, 0xffffffffff600000}));
    // An assertion that stops the test, since the next check indexes the list.
    ASSERT_EQ(lackey.others.size(), 8u);
    EXPECT_EQ(lackey.others[4], "--5464-- Reading syms from /usr/lib/x86_64-linux-gnu/libc.so.6");
    Read qemu = ReadLog(Tracer::kQemu, kQemuLog, piece);
    EXPECT_TRUE(qemu.finished) << qemu.error;
    EXPECT_EQ(qemu.addresses, (std::vector<uint64_t>{0x4002820ba0, 0x400584, 0x10000}));
  }
}

// Each message is looked for as a part of the error, so a case may give only its beginning. The 17
// hex digits are one more than 64 bits can hold, and the 5000 letters without a line break must be
// refused as a foreign line, not as one cut off.
TEST(TracerLog, RefusesWhatNoSuchLogHolds) {
  struct Case {
    Tracer tracer;
    std::string log;
    std::string message;
  };
  const Case kCases[] = {
      {Tracer::kQemu, kLackeyLog, "line 1 is not of a qemu -d exec,nochain log"},
      {Tracer::kLackey, kQemuLog, "line 1 is not of a lackey --trace-mem=yes log"},
      {Tracer::kLackey, "I  0401aba0,3\nI  0401aba3", "cut off in the middle of line 2"},
      {Tracer::kLackey, "I  0401zz00,3\n", "line 1 is not of a lackey"},
      {Tracer::kLackey, "I  12345678901234567,3\n", "line 1 is not of a lackey"},
      {Tracer::kLackey, "==1== Lackey\n", "no instruction lines"},
      {Tracer::kQemu, "Trace 0: 0x1 [0/\n", "line 1 is not of a qemu"},
      {Tracer::kLackey, std::string(5000, 'I'), "line 1 is not of a lackey"},
      {Tracer::kLackey, "0x30a [0]={\n", "line 1 is not of a lackey"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.log.substr(0, 40));
    Read read = ReadLog(c.tracer, c.log, 3);
    EXPECT_FALSE(read.finished);
    EXPECT_NE(read.error.find(c.message), std::string::npos) << read.error;
  }
}

}  // namespace
}  // namespace qv::cli
