/*
 * Maps the calls of platform/os.h straight onto POSIX descriptors, with no state between calls; a
 * failed system call comes back as -1, false or 0.
 */
#include "platform/os.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::cli::os {

int OpenForReading(const char* path) {
  return open(path, O_RDONLY);
}

int ReadSome(int fd, uint8_t* buffer, size_t size) {
  // The cap keeps the count within an int: a request for 3 GiB asks for 2147483647 bytes at most.
  return static_cast<int>(read(fd, buffer, size > 0x7FFFFFFF ? 0x7FFFFFFF : size));
}

void Close(int fd) {
  close(fd);
}

bool IsRegular(int fd) {
  struct stat status {};
  return fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

int StandardInput() {
  return STDIN_FILENO;
}

void BinaryStandardOutput() {}

bool StandardInputIsFile(const char* path) {
  struct stat input {
  }, file{};
  // Device and inode together identify a file, so a link or another spelling of its path matches
  // too; a failed lookup counts as no match.
  return fstat(STDIN_FILENO, &input) == 0 && stat(path, &file) == 0 &&
         input.st_dev == file.st_dev && input.st_ino == file.st_ino;
}

bool StandardErrorIsTerminal() {
  return isatty(STDERR_FILENO) != 0;
}

bool StandardOutputIsTerminal() {
  return isatty(STDOUT_FILENO) != 0;
}

bool StandardInputIsTerminal() {
  return isatty(STDIN_FILENO) != 0;
}

bool TerminalSize(int* rows, int* columns) {
  winsize size{};
  // Fails when standard output is no terminal; the caller's values are then left as they were.
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return false;
  *rows = size.ws_row;
  *columns = size.ws_col;
  return true;
}

int TerminalColumns() {
  winsize size{};
  if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0) return size.ws_col;
  return 0;
}

}  // namespace qv::cli::os
