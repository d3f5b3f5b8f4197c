// Win32 backend of the file seam: CreateFileA with shared reading and writing,
// SetFilePointer with 64-bit distances, ReadFile and WriteFile.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>

#include "platform/fault.h"
#include "platform/file.h"

namespace qv::platform {
namespace {

// ReadFile and WriteFile count in a DWORD, while the callers' lengths are size_t, so longer
// transfers go in parts: 2.5 GiB is moved as 1, 1 and 0.5 GiB.
constexpr DWORD kMaxTransfer = DWORD{1} << 30;

HANDLE HandleOf(FileHandle file) {
  return reinterpret_cast<HANDLE>(file);
}

// Moves the handle's own file position, which ReadAt, WriteAt and TruncateFile then use in a
// second call. Two threads must therefore not work through one handle at the same time. An offset
// of 0x100000010 splits into high 1 and low 0x10.
bool Seek(HANDLE handle, int64_t offset) {
  LONG high = static_cast<LONG>(offset >> 32);
  DWORD low = SetFilePointer(handle, static_cast<LONG>(offset & 0xFFFFFFFF), &high, FILE_BEGIN);
  // 0xFFFFFFFF is also the valid low half of a position such as 0x1FFFFFFFF, so only the last
  // error tells failure from success.
  return !(low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR);
}

DWORD DispositionOf(Disposition disposition) {
  switch (disposition) {
    case Disposition::kCreateAlways:
      return CREATE_ALWAYS;
    case Disposition::kOpenAlways:
      return OPEN_ALWAYS;
    // Any other value may open a file but never create or empty one.
    default:
      return OPEN_EXISTING;
  }
}

}  // namespace

FileHandle OpenFile(const char* name, Disposition disposition) {
  if (name == nullptr) return kNoFile;
  if (fault::WriteAccessDenied()) {
    // Leaves the same last error as a real refusal, for callers that read it.
    SetLastError(ERROR_ACCESS_DENIED);
    return kNoFile;
  }
  // Delete sharing is left out, so DeleteFileA on this file fails while the handle is open.
  HANDLE handle =
      CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  DispositionOf(disposition), FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return kNoFile;
  return reinterpret_cast<FileHandle>(handle);
}

// A directory does not open without FILE_FLAG_BACKUP_SEMANTICS; a pipe or a
// device opens, and is told apart by its type.
FileHandle OpenForReading(const char* name) {
  if (name == nullptr) return kNoFile;
  HANDLE handle = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return kNoFile;
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return kNoFile;
  }
  return reinterpret_cast<FileHandle>(handle);
}

FileKind KindOf(const char* name) {
  if (name == nullptr) return FileKind::kMissing;
  DWORD attributes = GetFileAttributesA(name);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = GetLastError();
    // Only errors that say the name leads nowhere count as missing. Others, such as access denied,
    // give kUnknown, so that a file that may exist is not taken for absent.
    bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                   error == ERROR_INVALID_NAME;
    return missing ? FileKind::kMissing : FileKind::kUnknown;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FileKind::kDirectory;
  return (attributes & FILE_ATTRIBUTE_DEVICE) ? FileKind::kOther : FileKind::kRegular;
}

bool CloseFile(FileHandle file) {
  return file != kNoFile && CloseHandle(HandleOf(file)) != 0;
}

bool RemoveFile(const char* name) {
  return name != nullptr && DeleteFileA(name) != 0;
}

// Opened with no access asked, which any file allows, for its information only.
bool IdentityOf(const char* name, FileIdentity* identity) {
  if (name == nullptr) return false;
  // FILE_FLAG_BACKUP_SEMANTICS lets a directory open too.
  HANDLE handle = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool known = GetFileInformationByHandle(handle, &info) != 0;
  CloseHandle(handle);
  if (!known) return false;
  identity->device = info.dwVolumeSerialNumber;
  // Two names of one file, such as hard links, give the same volume and index. Halves of 2 and 5
  // join to 0x200000005. On failure the caller's identity is left as it was.
  identity->file = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  return true;
}

int64_t FileSize(FileHandle file) {
  if (file == kNoFile) return -1;
  DWORD high = 0;
  DWORD low = GetFileSize(HandleOf(file), &high);
  // A size whose low half is 0xFFFFFFFF is valid too, so the last error decides here as well.
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return -1;
  return (static_cast<int64_t>(high) << 32) | low;
}

bool TruncateFile(FileHandle file, int64_t length) {
  if (file == kNoFile || length < 0 || !Seek(HandleOf(file), length)) return false;
  // SetEndOfFile cuts or extends at the current position, which is why the seek comes first.
  return SetEndOfFile(HandleOf(file)) != 0;
}

// Returns the bytes read, fewer than asked at the end of the file: 26 bytes asked at offset 58 of
// a 71-byte file give 13.
int64_t ReadAt(FileHandle file, int64_t offset, void* data, size_t length) {
  if (file == kNoFile || offset < 0 || !Seek(HandleOf(file), offset)) return -1;
  length = static_cast<size_t>(fault::LimitRead(static_cast<int64_t>(length)));
  auto* out = static_cast<char*>(data);
  size_t done = 0;
  while (done < length) {
    DWORD part = length - done < kMaxTransfer ? static_cast<DWORD>(length - done) : kMaxTransfer;
    DWORD got = 0;
    if (!ReadFile(HandleOf(file), out + done, part, &got, nullptr)) {
      // Bytes that arrived before the error are still reported; -1 means that none did.
      return done > 0 ? static_cast<int64_t>(done) : -1;
    }
    // A successful read of no bytes is the end of the file; without this the loop would not end.
    if (got == 0) break;
    done += got;
  }
  return static_cast<int64_t>(done);
}

int64_t WriteAt(FileHandle file, int64_t offset, const void* data, size_t length) {
  if (file == kNoFile || offset < 0 || !Seek(HandleOf(file), offset)) return -1;
  size_t allowed = static_cast<size_t>(fault::LimitWrite(static_cast<int64_t>(length)));
  const auto* in = static_cast<const char*>(data);
  size_t done = 0;
  while (done < allowed) {
    DWORD part = allowed - done < kMaxTransfer ? static_cast<DWORD>(allowed - done) : kMaxTransfer;
    DWORD put = 0;
    if (!WriteFile(HandleOf(file), in + done, part, &put, nullptr) || put == 0) break;
    done += put;
  }
  // With 40 of 50 bytes allowed the result is 40, and with none it is -1. A request for zero bytes
  // is no failure and gives 0.
  if (done == 0 && length > 0) return -1;
  return static_cast<int64_t>(done);
}

// The write lock, on an open of its own that shares everything, so that the
// module's own opens of the file go on as usual.
namespace {

// One byte at 2^62: a capture's header counts at most 4 GiB, so reads and
// writes never reach the locked range.
constexpr DWORD kLockOffsetHigh = 0x40000000;

HANDLE OpenForLock(const char* name, bool create_missing) {
  return CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, create_missing ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

// Locks one byte and returns at once instead of waiting. Flags of 0 ask for a shared lock,
// LOCKFILE_EXCLUSIVE_LOCK for a sole one.
bool LockRange(HANDLE file, DWORD flags) {
  OVERLAPPED at{};
  at.OffsetHigh = kLockOffsetHigh;
  return LockFileEx(file, flags | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
}

// Offset and length must match those in LockRange exactly, or the system finds no such lock to
// release.
void UnlockRange(HANDLE file) {
  OVERLAPPED at{};
  at.OffsetHigh = kLockOffsetHigh;
  UnlockFileEx(file, 0, 1, 0, &at);
}

void SystemReason(DWORD code, char* reason, size_t reason_size) {
  // A caller that wants no text passes size 0, and may then pass a null reason.
  if (reason_size == 0) return;
  DWORD room = reason_size > 0xFFFF ? 0xFFFF : static_cast<DWORD>(reason_size);
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           code, 0, reason, room, nullptr);
  // System messages end in a full stop and a line break: "Access is denied.\r\n" becomes "Access
  // is denied".
  while (n > 0 && (reason[n - 1] == '\n' || reason[n - 1] == '\r' || reason[n - 1] == '.')) {
    reason[--n] = '\0';
  }
  if (n == 0)
    std::snprintf(reason, reason_size, "system error %lu", static_cast<unsigned long>(code));
}

}  // namespace

// On kHeld the caller owns the handle and gives it back through Unlock; otherwise the handle is
// not written. The reason is filled in for kFailed only.
LockOutcome LockForWriting(const char* name, bool create_missing, FileHandle* handle, char* reason,
                           size_t reason_size) {
  HANDLE file = OpenForLock(name, create_missing);
  if (file == INVALID_HANDLE_VALUE) {
    SystemReason(GetLastError(), reason, reason_size);
    return LockOutcome::kFailed;
  }
  if (LockRange(file, LOCKFILE_EXCLUSIVE_LOCK)) {
    *handle = reinterpret_cast<FileHandle>(file);
    return LockOutcome::kHeld;
  }
  // Read before CloseHandle, which may change the last error.
  DWORD error = GetLastError();
  CloseHandle(file);
  if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return LockOutcome::kBusy;
  SystemReason(error, reason, reason_size);
  return LockOutcome::kFailed;
}

void Unlock(FileHandle handle) {
  if (handle == kNoFile) return;
  // Closing alone would drop the lock at a time the system chooses; unlocking first makes it free
  // by the time this returns.
  UnlockRange(HandleOf(handle));
  CloseHandle(HandleOf(handle));
}

// Gives 1 when a writer holds the lock, 0 when none does and -1 when the file does not open. It
// tries a shared lock, which an exclusive one blocks but another probe does not, and drops it at
// once because LockForWriting would meet it as kBusy.
int ProbeLock(const char* name) {
  HANDLE file = OpenForLock(name, false);
  if (file == INVALID_HANDLE_VALUE) return -1;
  int held = 0;
  if (LockRange(file, 0)) {
    UnlockRange(file);
  } else {
    held = GetLastError() == ERROR_LOCK_VIOLATION ? 1 : 0;
  }
  CloseHandle(file);
  return held;
}

}  // namespace qv::platform
