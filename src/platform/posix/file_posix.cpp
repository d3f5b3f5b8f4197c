// POSIX backend of the file seam.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/fault.h"
#include "platform/file.h"

namespace qv::platform {
namespace {

// Keeps each system call's length within what every kernel accepts.
constexpr size_t kMaxTransfer = size_t{1} << 30;

int FdOf(FileHandle file) {
  return static_cast<int>(file - 1);
}

// The files this module holds open, by identity (device and inode) under their
// descriptors. On Windows every open shares reading and writing but not
// deletion, so a file that the module holds open cannot be removed; a removal
// here checks this table to behave the same. One lock orders the opens, closes
// and removals, so none of them slips between another's check and its act.
// It has no destructor and frees nothing: workers may still open and close
// files while the process exits.
class OpenFiles {
 public:
  std::mutex mutex;

  // The caller holds `mutex` for each of these.
  bool Add(int fd, const struct stat& info) {
    size_t slot = static_cast<size_t>(fd);
    if (slot >= capacity_ && !Grow(slot + 1)) return false;
    entries_[slot] = Entry{info.st_dev, info.st_ino, true};
    return true;
  }
  void Drop(int fd) {
    size_t slot = static_cast<size_t>(fd);
    if (slot < capacity_) entries_[slot].open = false;
  }
  bool Holds(const struct stat& info) const {
    for (size_t slot = 0; slot < capacity_; ++slot) {
      const Entry& entry = entries_[slot];
      if (entry.open && entry.dev == info.st_dev && entry.ino == info.st_ino) return true;
    }
    return false;
  }

 private:
  struct Entry {
    dev_t dev;
    ino_t ino;
    bool open;
  };

  bool Grow(size_t needed) {
    size_t capacity = capacity_ < 64 ? 64 : capacity_;
    while (capacity < needed) capacity *= 2;
    auto* entries = static_cast<Entry*>(std::realloc(entries_, capacity * sizeof(Entry)));
    if (entries == nullptr) return false;
    for (size_t slot = capacity_; slot < capacity; ++slot) entries[slot].open = false;
    entries_ = entries;
    capacity_ = capacity;
    return true;
  }

  Entry* entries_ = nullptr;
  size_t capacity_ = 0;
};

OpenFiles open_files;

// Opens with `flags` and registers the descriptor; kNoFile unless the name is
// a file that `accepts` takes.
FileHandle OpenRegistered(const char* name, int flags, bool (*accepts)(mode_t)) {
  std::lock_guard<std::mutex> lock(open_files.mutex);
  int fd;
  do {
    fd = ::open(name, flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return kNoFile;
  struct stat info;
  if (::fstat(fd, &info) != 0 || !accepts(info.st_mode) || !open_files.Add(fd, info)) {
    ::close(fd);
    return kNoFile;
  }
  return static_cast<FileHandle>(fd) + 1;
}

bool NotADirectory(mode_t mode) {
  return !S_ISDIR(mode);
}

bool RegularFile(mode_t mode) {
  return S_ISREG(mode);
}

}  // namespace

FileHandle OpenFile(const char* name, Disposition disposition) {
  if (name == nullptr) return kNoFile;
  if (fault::WriteAccessDenied()) {
    errno = EROFS;
    return kNoFile;
  }
  int flags = O_RDWR | O_CLOEXEC;
  if (disposition == Disposition::kCreateAlways) flags |= O_CREAT | O_TRUNC;
  if (disposition == Disposition::kOpenAlways) flags |= O_CREAT;
  return OpenRegistered(name, flags, NotADirectory);
}

// Without O_NONBLOCK the open of a named pipe would wait for a writer; it has
// no effect on a regular file.
FileHandle OpenForReading(const char* name) {
  if (name == nullptr) return kNoFile;
  return OpenRegistered(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK, RegularFile);
}

FileKind KindOf(const char* name) {
  struct stat info;
  if (name == nullptr) return FileKind::kMissing;
  if (::stat(name, &info) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? FileKind::kMissing : FileKind::kUnknown;
  }
  if (S_ISREG(info.st_mode)) return FileKind::kRegular;
  return S_ISDIR(info.st_mode) ? FileKind::kDirectory : FileKind::kOther;
}

bool CloseFile(FileHandle file) {
  if (file == kNoFile) return false;
  std::lock_guard<std::mutex> lock(open_files.mutex);
  open_files.Drop(FdOf(file));
  return ::close(FdOf(file)) == 0;
}

// Refuses, as Windows does, while the module holds the file open.
bool RemoveFile(const char* name) {
  if (name == nullptr) return false;
  std::lock_guard<std::mutex> lock(open_files.mutex);
  struct stat info;
  if (::lstat(name, &info) == 0 && open_files.Holds(info)) {
    errno = EBUSY;
    return false;
  }
  return ::unlink(name) == 0;
}

bool IdentityOf(const char* name, FileIdentity* identity) {
  struct stat info;
  if (name == nullptr || ::stat(name, &info) != 0) return false;
  identity->device = static_cast<uint64_t>(info.st_dev);
  identity->file = static_cast<uint64_t>(info.st_ino);
  return true;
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

// The write lock. Its opens are not in the table of open files: a lock does
// not hold a file open as the module's reads and writes do.
namespace {

// Never waits: O_NONBLOCK keeps a FIFO given as the file from blocking the open.
int OpenForLock(const char* name, bool create_missing) {
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (create_missing ? O_CREAT : 0);
  int fd = -1;
  do {
    fd = ::open(name, flags, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int Flock(int fd, int operation) {
  int result = 0;
  do {
    result = ::flock(fd, operation | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  return result;
}

// Whether `fd` is still the file at `name`: one removed (or replaced) between
// its open and its lock is no capture file any more.
bool StillAtName(int fd, const char* name) {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 && ::stat(name, &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

void SystemReason(int error, char* reason, size_t reason_size) {
  if (reason_size > 0) std::snprintf(reason, reason_size, "%s", std::strerror(error));
}

// A capture removes a file it created and wrote nothing into while it holds
// the file's lock; the lock of one opened before that is taken afresh.
constexpr int kReopens = 10;

}  // namespace

LockOutcome LockForWriting(const char* name, bool create_missing, FileHandle* handle, char* reason,
                           size_t reason_size) {
  for (int reopen = 0;; ++reopen) {
    int fd = OpenForLock(name, create_missing);
    if (fd < 0) {
      SystemReason(errno, reason, reason_size);
      return LockOutcome::kFailed;
    }
    if (Flock(fd, LOCK_EX) == 0) {
      if (reopen + 1 < kReopens && !StillAtName(fd, name)) {
        ::close(fd);
        continue;
      }
      *handle = static_cast<FileHandle>(fd) + 1;
      return LockOutcome::kHeld;
    }
    int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return LockOutcome::kBusy;
    SystemReason(error, reason, reason_size);
    return LockOutcome::kFailed;
  }
}

void Unlock(FileHandle handle) {
  if (handle != kNoFile) ::close(FdOf(handle));  // closing releases the flock
}

int ProbeLock(const char* name) {
  int fd = OpenForLock(name, false);
  if (fd < 0) return -1;
  int held = Flock(fd, LOCK_SH) != 0 && errno == EWOULDBLOCK ? 1 : 0;
  ::close(fd);
  return held;
}

}  // namespace qv::platform
