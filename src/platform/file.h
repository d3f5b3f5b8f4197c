// What the library may ask of the file system. Every other folder reaches the
// operating system through this header and thread.h only.
//
// Every transfer is positioned: callers say where, so no call depends on a
// file pointer left behind by another. Handles may be used from one thread at
// a time; several handles may be open on one file, for reading and writing.
#ifndef QUORVENTAL_PLATFORM_FILE_H_
#define QUORVENTAL_PLATFORM_FILE_H_

#include <cstddef>
#include <cstdint>

namespace qv::platform {

// How OpenFile treats an existing or missing file.
enum class Disposition {
  kCreateAlways,  // create, or truncate an existing file to 0 bytes
  kOpenAlways,    // open an existing file as it is, or create a missing one
  kOpenExisting,  // open an existing file; fail when it is missing
};

// An open file, opened for reading and writing with shared reading and writing.
// 0 is never a valid handle.
using FileHandle = intptr_t;
constexpr FileHandle kNoFile = 0;

FileHandle OpenFile(const char* name, Disposition disposition);
// Opens an existing regular file for reading only, with the same sharing, so
// that a capture may go on writing it; kNoFile when it is missing, is not a
// regular file (a directory, a pipe, a device) or may not be read.
FileHandle OpenForReading(const char* name);

// What a name stands for in the file system, to say why an open failed.
enum class FileKind {
  kMissing,
  kRegular,
  kDirectory,
  kOther,    // a pipe, a device, a socket
  kUnknown,  // it cannot be looked at (no permission on its folder, ...)
};
FileKind KindOf(const char* name);
bool CloseFile(FileHandle file);
bool RemoveFile(const char* name);

// Which file a name leads to: its device and its number on it (POSIX st_dev
// and st_ino; Windows the volume's serial number and the file index), so that
// a file put in the place of another under the same name is told apart.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t file = 0;
  bool operator==(const FileIdentity& other) const {
    return device == other.device && file == other.file;
  }
};
// False when the name leads to nothing that can be looked at.
bool IdentityOf(const char* name, FileIdentity* identity);

// The file's length in bytes, or -1 when it cannot be taken.
int64_t FileSize(FileHandle file);
// Cuts the file to `length` bytes; false when it cannot.
bool TruncateFile(FileHandle file, int64_t length);

// Transfer `length` bytes at byte `offset`; the result is the number of bytes
// that moved (short at the end of the file or of the disk), or -1 when nothing
// could be transferred because of an error.
int64_t ReadAt(FileHandle file, int64_t offset, void* data, size_t length);
int64_t WriteAt(FileHandle file, int64_t offset, const void* data, size_t length);

// The write lock of a capture file: an exclusive advisory lock on an open of
// its own, apart from the opens above, which it never hinders. POSIX takes
// flock(2) on the whole file; Windows LockFileEx on one byte at 2^62, far
// beyond any capture's length, so that no read or write ever meets it.
enum class LockOutcome {
  kHeld,    // the lock is taken; the handle holds it
  kBusy,    // another open of the file holds it (in this process or another)
  kFailed,  // the file could not be opened or locked; the reason says why
};
// Opens `name` (creating an empty file when `create_missing` and there is
// none; never truncating) and takes its lock without waiting; on kFailed the
// system's reason goes into `reason` (cut to `reason_size`, terminated).
LockOutcome LockForWriting(const char* name, bool create_missing, FileHandle* handle, char* reason,
                           size_t reason_size);
// Releases the lock and closes its open; kNoFile does nothing.
void Unlock(FileHandle handle);
// Whether some open of `name` holds its lock, asked with a shared lock for an
// instant: 1 when it is held, 0 when not, -1 when the file cannot be opened.
int ProbeLock(const char* name);

}  // namespace qv::platform

#endif  // QUORVENTAL_PLATFORM_FILE_H_
