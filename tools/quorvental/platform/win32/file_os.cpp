/*
 * Creates, writes, syncs and replaces files on Windows through C runtime descriptors. A new file
 * is opened with CreateFileA, for its sharing mode, and then turned into a descriptor, so that the
 * other calls handle it like one from _open.
 */
#include "platform/file_os.h"

#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qv::cli::os {

namespace {

// A code without a case of its own becomes EIO: a sharing violation, for one, reads as an I/O
// error.
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
      return EACCES;
    case ERROR_DISK_FULL:
      return ENOSPC;
    default:
      return EIO;
  }
}

}  // namespace

// Shares deletion, so that a request to stop can remove the file while it is
// still open (platform/win32/interrupt.cpp).
int CreateNewFile(const char* path) {
  // CREATE_NEW checks and creates in one step, so a file already there is neither opened nor cut
  // short: the call fails with EEXIST.
  HANDLE file =
      CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    errno = ErrnoOf(GetLastError());
    return -1;
  }
  // On success the descriptor owns the handle and _close ends both; the handle is closed by itself
  // only when no descriptor was made.
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
  if (fd < 0) CloseHandle(file);
  return fd;
}

bool CreatePrivateFile(const char* path) {
  int fd = CreateNewFile(path);
  return fd >= 0 && _close(fd) == 0;
}

std::string WhyNotWritable(const char* path) {
  // Opens without creating or truncating, so the test leaves the file as it is; an empty result
  // means it can be written.
  int fd = _open(path, _O_RDWR | _O_BINARY | _O_NOINHERIT);
  if (fd >= 0) {
    _close(fd);
    return {};
  }
  return std::strerror(errno);
}

int OpenForWriting(const char* path) {
  return _open(path, _O_WRONLY | _O_BINARY | _O_NOINHERIT);
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    // _write takes an unsigned count but returns an int, so a chunk is at most 1 GiB: 2.5 GiB goes
    // as 1, 1 and 0.5 GiB when each is taken whole.
    unsigned chunk = size > 0x40000000 ? 0x40000000u : static_cast<unsigned>(size);
    int n = _write(fd, data, chunk);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteAllAt(int fd, uint64_t offset, const uint8_t* data, size_t size) {
  // The old position is put back even after a failed write, so that sequential writes carry on
  // from where they were.
  __int64 end = _lseeki64(fd, 0, SEEK_CUR);
  if (end < 0 || _lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0) return false;
  bool wrote = WriteAll(fd, data, size);
  return _lseeki64(fd, end, SEEK_SET) >= 0 && wrote;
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
