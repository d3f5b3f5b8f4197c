/*
 * The same file operations as on POSIX, over the C runtime's descriptors, with the Win32 API for
 * renaming and the process id.
 */
#include "platform/file_os.h"

#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>

namespace qv::cli::os {

int CreateNewFile(const char* path) {
  // Without _O_BINARY the runtime would write each 0x0A byte as 0x0D 0x0A.
  return _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
               _S_IREAD | _S_IWRITE);
}

int OpenForWriting(const char* path) {
  return _open(path, _O_WRONLY | _O_BINARY | _O_NOINHERIT);
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    // _write counts in unsigned but returns an int; pieces of at most 1 GiB keep the result
    // positive.
    unsigned chunk = size > 0x40000000 ? 0x40000000u : static_cast<unsigned>(size);
    int n = _write(fd, data, chunk);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool SyncFile(int fd) {
  return _commit(fd) == 0;
}

bool CloseFile(int fd) {
  return _close(fd) == 0;
}

// rename() on Windows refuses a target that exists.
bool RenameOver(const char* from, const char* to) {
  if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
  // MoveFileExA reports through GetLastError, not errno, so errno is given a value here for
  // callers that read it.
  errno = EACCES;
  return false;
}

void RemoveFile(const char* path) {
  _unlink(path);
}

unsigned long ProcessId() {
  return GetCurrentProcessId();
}

}  // namespace qv::cli::os
