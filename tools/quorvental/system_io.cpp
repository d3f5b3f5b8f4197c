/*
 * Wraps descriptor input, terminal checks and Ctrl-C handling, with one set of helpers for Windows
 * and one for POSIX, so that the InputSource methods are written once. Open must succeed before
 * Read; the destructor closes the descriptor only when Open opened it itself, which leaves
 * standard input open. After CatchInterrupt, Ctrl-C merely sets a flag, so a caller has to poll
 * Interrupted between reads to stop.
 */
#include "system_io.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qv::cli {
namespace {

std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

// The first Ctrl-C asks for a clean stop; a second one ends the process the
// usual way, should the stop ever hang.
extern "C" void OnInterrupt(int) {
  interrupted.store(true);
  std::signal(SIGINT, SIG_DFL);
}

#if defined(_WIN32)
int OpenForReading(const char* path) {
  return _open(path, _O_RDONLY | _O_BINARY);
}
int ReadSome(int fd, uint8_t* buffer, size_t size) {
  // _read takes an unsigned count and returns an int, so a larger request is cut: asking for
  // 0x80000000 bytes reads at most 0x7FFFFFFF.
  return _read(fd, buffer, static_cast<unsigned>(size > 0x7FFFFFFF ? 0x7FFFFFFF : size));
}
void CloseInput(int fd) {
  _close(fd);
}
bool IsRegular(int fd) {
  struct _stat64 status {};
  return _fstat64(fd, &status) == 0 && (status.st_mode & _S_IFMT) == _S_IFREG;
}
int StandardInput() {
  // In text mode the C runtime would turn CR LF into LF and take Ctrl-Z for the end, spoiling
  // binary input.
  _setmode(0, _O_BINARY);
  return 0;
}
bool SameFile(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION x, y;
  return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
         x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
         x.nFileIndexLow == y.nFileIndexLow;
}
bool StandardInputIsFile(const char* path) {
  HANDLE input = reinterpret_cast<HANDLE>(_get_osfhandle(0));
  // Access 0 is enough to query the file's identity, and sharing everything avoids a clash with
  // other handles open on it.
  HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (input == INVALID_HANDLE_VALUE || file == INVALID_HANDLE_VALUE) {
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    return false;
  }
  bool same = SameFile(input, file);
  CloseHandle(file);
  return same;
}
#else
int OpenForReading(const char* path) {
  return open(path, O_RDONLY);
}
int ReadSome(int fd, uint8_t* buffer, size_t size) {
  return static_cast<int>(read(fd, buffer, size > 0x7FFFFFFF ? 0x7FFFFFFF : size));
}
void CloseInput(int fd) {
  close(fd);
}
bool IsRegular(int fd) {
  struct stat status {};
  return fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}
int StandardInput() {
  return 0;
}
bool StandardInputIsFile(const char* path) {
  struct stat input {
  }, file{};
  // Device and inode together identify a file, so a hard link or another path to it still matches.
  return fstat(STDIN_FILENO, &input) == 0 && stat(path, &file) == 0 &&
         input.st_dev == file.st_dev && input.st_ino == file.st_ino;
}
#endif

}  // namespace

InputSource::~InputSource() {
  if (owned_) CloseInput(fd_);
}

bool InputSource::Open(const std::string& path, std::string* error) {
  if (path == "-") {
    fd_ = StandardInput();
    return true;
  }
  do {
    fd_ = OpenForReading(path.c_str());
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) {
    *error = std::strerror(errno);
    return false;
  }
  owned_ = true;
  return true;
}

int64_t InputSource::Read(uint8_t* buffer, size_t size, std::string* error) {
  int n = 0;
  // A signal can end the call before any byte arrives; that is retried, not reported. A result of
  // 0 is the end of input, and fewer bytes than asked is no error.
  do {
    n = ReadSome(fd_, buffer, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) *error = std::strerror(errno);
  return n;
}

bool InputSource::IsRegularFile() const {
  return fd_ >= 0 && IsRegular(fd_);
}

bool StandardErrorIsTerminal() {
#if defined(_WIN32)
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(STDERR_FILENO) != 0;
#endif
}

bool StandardInputIs(const std::string& path) {
  return StandardInputIsFile(path.c_str());
}

void CatchInterrupt() {
  std::signal(SIGINT, OnInterrupt);
}
bool Interrupted() {
  return interrupted.load();
}

}  // namespace qv::cli
