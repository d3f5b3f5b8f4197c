// What the command needs from the operating system beyond standard C++: plain
// reads that return what a pipe has, the terminal and Ctrl-C. The common part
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
// Columns a table on standard output may use: $COLUMNS, else the terminal's
// width, else 80.
int OutputColumns();
// Whether standard input reads the file at `path` (by identity, not by name).
bool StandardInputIs(const std::string& path);

// The first Ctrl-C sets a flag instead of ending the process.
void CatchInterrupt();
bool Interrupted();

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_PLATFORM_SYSTEM_H_
