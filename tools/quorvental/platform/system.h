// What the command needs from the operating system beyond standard C++: plain
// reads that return what a pipe has, the terminal and requests to stop. The common part
// lives here and in platform/*.cpp; what differs is in platform/posix/ and
// platform/win32/, one of which the build takes.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_PLATFORM_SYSTEM_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_PLATFORM_SYSTEM_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/links.h"

namespace qv::cli {

// A file, a named pipe, or standard input ("-"), read as a byte stream.
// Opening a named pipe waits for its writer.
class InputChannel final : public ByteStream {
 public:
  InputChannel() = default;
  ~InputChannel() override;

  bool Open(const std::string& path, std::string* error);
  // Bytes now read (at most `size`), 0 at the end of the input, -1 on a
  // failure with `error` set. Waits until the input has something to give.
  int64_t Read(uint8_t* buffer, size_t size, std::string* error) override;
  // An open regular file, whose reads never wait for a writer.
  bool IsRegularFile() const;

 private:
  int fd_ = -1;
  bool owned_ = false;
};

bool StandardErrorIsTerminal();
bool StandardOutputIsTerminal();
// Standard output takes bytes as they are, on every system.
void WriteBinaryOutput();
bool StandardInputIsTerminal();
// Columns a table on standard output may use: $COLUMNS, else the terminal's
// width, else 80.
int OutputColumns();
// The lines and columns of the terminal on standard output as it is now;
// false when standard output is none.
bool OutputTerminalSize(int* rows, int* columns);
// Whether standard input reads the file at `path` (by identity, not by name).
bool StandardInputIs(const std::string& path);

// From here on, a request to stop sets a flag instead of ending the process:
// Ctrl-C, SIGTERM and SIGHUP on POSIX; Ctrl-C, Ctrl-Break and a closed console
// on Windows. A second Ctrl-C (or signal of the same kind) ends it as usual.
// Platform parts: platform/posix/interrupt.cpp, platform/win32/interrupt.cpp.
void CatchInterrupt();
bool Interrupted();
// The command has finished what a stop asked for (the capture file is final);
// a closed console may now end the process.
void InterruptHandled();

// From here on, a write to a pipe whose reader has gone fails (EPIPE)
// instead of ending the process, so that the command can finish what it
// writes to files first. Windows has no such signal.
void IgnoreBrokenPipe();

// Should a request to stop end the process (one that CatchInterrupt does not
// turn into a flag: SIGINT, SIGTERM and SIGHUP not ignored on POSIX; Ctrl-C,
// Ctrl-Break and a closed console on Windows), the file at `path` is removed
// first, and the process then ends as it would have. For a temporary output.
// @return a number for KeepOnStop; -1 when the name cannot be held
int RemoveOnStop(const std::string& path);
// The file of RemoveOnStop's `slot` is no longer removed (it took its place,
// or is gone); -1 is no slot.
void KeepOnStop(int slot);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_PLATFORM_SYSTEM_H_
