// Win32 backend of the file seam: CreateFileA with shared reading and writing,
// SetFilePointer with 64-bit distances, ReadFile and WriteFile.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/fault.h"
#include "platform/file.h"

namespace qv::platform {
namespace {

// ReadFile and WriteFile take a 32-bit count, so longer transfers go in parts: 2.5 GiB moves as 1,
// 1 and 0.5 GiB.
constexpr DWORD kMaxTransfer = DWORD{1} << 30;

HANDLE HandleOf(FileHandle file) {
  return reinterpret_cast<HANDLE>(file);
}

// Splits the offset into two 32-bit halves: 0x180000000 gives high 1 and low 0x80000000. The low
// half of a valid position may equal INVALID_SET_FILE_POINTER, so only the last error tells that
// case from a failure.
bool Seek(HANDLE handle, int64_t offset) {
  LONG high = static_cast<LONG>(offset >> 32);
  DWORD low = SetFilePointer(handle, static_cast<LONG>(offset & 0xFFFFFFFF), &high, FILE_BEGIN);
  return !(low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR);
}

DWORD DispositionOf(Disposition disposition) {
  switch (disposition) {
    case Disposition::kCreateAlways:
      return CREATE_ALWAYS;
    case Disposition::kOpenAlways:
      return OPEN_ALWAYS;
    default:
      return OPEN_EXISTING;
  }
}

}  // namespace

FileHandle OpenFile(const char* name, Disposition disposition) {
  if (name == nullptr) return kNoFile;
  // Checked before CreateFileA, since CREATE_ALWAYS would already have emptied an existing file.
  if (fault::WriteAccessDenied()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return kNoFile;
  }
  HANDLE handle =
      CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  DispositionOf(disposition), FILE_ATTRIBUTE_NORMAL, nullptr);
  // CreateFileA reports failure as INVALID_HANDLE_VALUE, which is not 0, so it has to be turned
  // into kNoFile here.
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
    // Other errors, such as a denied access, do not prove that the name is absent and give
    // kUnknown.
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

// Fails while a handle from OpenFile or OpenForReading is open on the file, because neither shares
// deletion.
bool RemoveFile(const char* name) {
  return name != nullptr && DeleteFileA(name) != 0;
}

int64_t FileSize(FileHandle file) {
  if (file == kNoFile) return -1;
  DWORD high = 0;
  DWORD low = GetFileSize(HandleOf(file), &high);
  // 0xFFFFFFFF is also the low half of some real sizes, so the last error decides. A 5 GiB file
  // gives high 1 and low 0x40000000.
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return -1;
  return (static_cast<int64_t>(high) << 32) | low;
}

bool TruncateFile(FileHandle file, int64_t length) {
  // SetEndOfFile acts at the file pointer, so the seek must come first.
  if (file == kNoFile || length < 0 || !Seek(HandleOf(file), length)) return false;
  return SetEndOfFile(HandleOf(file)) != 0;
}

int64_t ReadAt(FileHandle file, int64_t offset, void* data, size_t length) {
  if (file == kNoFile || offset < 0 || !Seek(HandleOf(file), offset)) return -1;
  // The limit caps the whole request, not each ReadFile; otherwise the loop would go on and fill
  // up the short read.
  length = static_cast<size_t>(fault::LimitRead(static_cast<int64_t>(length)));
  auto* out = static_cast<char*>(data);
  size_t done = 0;
  while (done < length) {
    DWORD part = length - done < kMaxTransfer ? static_cast<DWORD>(length - done) : kMaxTransfer;
    DWORD got = 0;
    // Each ReadFile moves the file pointer on by what it read, so the one Seek above serves every
    // part.
    if (!ReadFile(HandleOf(file), out + done, part, &got, nullptr)) {
      // Bytes already read are reported rather than the error, so the caller can use them.
      return done > 0 ? static_cast<int64_t>(done) : -1;
    }
    // Success with no bytes means the end of the file.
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
  // Nothing written counts as an error, also when the write budget is spent; a request for 0 bytes
  // returns 0.
  if (done == 0 && length > 0) return -1;
  return static_cast<int64_t>(done);
}

}  // namespace qv::platform
