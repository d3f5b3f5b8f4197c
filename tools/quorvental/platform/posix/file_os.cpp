/*
 * Makes each file operation with one POSIX call or a short loop of them, keeping no state between
 * calls: the caller owns the descriptor and passes it from opening through writing and syncing to
 * closing.
 */
#include "platform/file_os.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qv::cli::os {

int CreateNewFile(const char* path) {
  // O_EXCL makes the existence test and the creation one step, so two processes cannot both create
  // the file.
  return open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

bool CreatePrivateFile(const char* path) {
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  return fd >= 0 && close(fd) == 0;
}

// O_NONBLOCK: a named pipe in the file's place answers at once.
std::string WhyNotWritable(const char* path) {
  int fd = open(path, O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) {
    close(fd);
    return {};
  }
  return std::strerror(errno);
}

int OpenForWriting(const char* path) {
  return open(path, O_WRONLY | O_CLOEXEC);
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as failure too, since retrying without progress could loop forever.
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteAllAt(int fd, uint64_t offset, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = pwrite(fd, data, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
    // If 4 of 10 bytes at offset 100 are written, the next pass writes 6 at 104.
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

bool SyncFile(int fd) {
  return fsync(fd) == 0;
}

bool CloseFile(int fd) {
  return close(fd) == 0;
}

bool RenameOver(const char* from, const char* to) {
  // Fails across filesystems, so both paths must be on the same one.
  return std::rename(from, to) == 0;
}

void RemoveFile(const char* path) {
  unlink(path);
}

unsigned long ProcessId() {
  return static_cast<unsigned long>(getpid());
}

}  // namespace qv::cli::os
