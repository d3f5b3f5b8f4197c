// POSIX backend of the file seam.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "platform/fault.h"
#include "platform/file.h"

namespace qv::platform {
namespace {

// Keeps each system call's length within what every kernel accepts.
constexpr size_t kMaxTransfer = size_t{1} << 30;

int FdOf(FileHandle file) {
  return static_cast<int>(file - 1);
}

}  // namespace

FileHandle OpenFile(const char* name, Disposition disposition) {
  if (name == nullptr) return kNoFile;
  int flags = O_RDWR | O_CLOEXEC;
  if (disposition == Disposition::kCreateAlways) flags |= O_CREAT | O_TRUNC;
  if (disposition == Disposition::kOpenAlways) flags |= O_CREAT;
  int fd;
  do {
    fd = ::open(name, flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return kNoFile;
  struct stat info;
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    ::close(fd);
    return kNoFile;
  }
  return static_cast<FileHandle>(fd) + 1;
}

bool CloseFile(FileHandle file) {
  return file != kNoFile && ::close(FdOf(file)) == 0;
}

bool RemoveFile(const char* name) {
  return name != nullptr && ::unlink(name) == 0;
}

int64_t FileSize(FileHandle file) {
  struct stat info;
  if (file == kNoFile || ::fstat(FdOf(file), &info) != 0) return -1;
  return static_cast<int64_t>(info.st_size);
}

bool TruncateFile(FileHandle file, int64_t length) {
  if (file == kNoFile || length < 0) return false;
  int result;
  do {
    result = ::ftruncate(FdOf(file), static_cast<off_t>(length));
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

int64_t ReadAt(FileHandle file, int64_t offset, void* data, size_t length) {
  if (file == kNoFile || offset < 0) return -1;
  length = static_cast<size_t>(fault::LimitRead(static_cast<int64_t>(length)));
  auto* out = static_cast<char*>(data);
  size_t done = 0;
  while (done < length) {
    size_t part = length - done < kMaxTransfer ? length - done : kMaxTransfer;
    ssize_t got = ::pread(FdOf(file), out + done, part, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return done > 0 ? static_cast<int64_t>(done) : -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<int64_t>(done);
}

int64_t WriteAt(FileHandle file, int64_t offset, const void* data, size_t length) {
  if (file == kNoFile || offset < 0) return -1;
  size_t allowed = static_cast<size_t>(fault::LimitWrite(static_cast<int64_t>(length)));
  const auto* in = static_cast<const char*>(data);
  size_t done = 0;
  while (done < allowed) {
    size_t part = allowed - done < kMaxTransfer ? allowed - done : kMaxTransfer;
    ssize_t put = ::pwrite(FdOf(file), in + done, part, static_cast<off_t>(offset + done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += static_cast<size_t>(put);
  }
  if (done == 0 && length > 0) return -1;
  return static_cast<int64_t>(done);
}

}  // namespace qv::platform
