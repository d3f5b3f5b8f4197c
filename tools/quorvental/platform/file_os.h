// The file calls behind OutputFile (outputs/output_file.h), each made in its
// system's terms by platform/posix/file_os.cpp or platform/win32/file_os.cpp.
// Descriptors are those of the C runtime; failures leave errno set.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_PLATFORM_FILE_OS_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_PLATFORM_FILE_OS_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace qv::cli::os {

// Creates `path`, which must not exist yet, for writing; -1 when it exists or
// cannot be made.
int CreateNewFile(const char* path);
// Creates `path`, which must not exist yet, readable and writable by its
// owner only (on Windows, a file of the user's own folder already is); false
// when it exists or cannot be made.
bool CreatePrivateFile(const char* path);
// The system's reason why `path` cannot be opened for reading and writing,
// as a capture opens its file; empty when it can be now.
std::string WhyNotWritable(const char* path);
// Opens an existing file (a device, a named pipe) for writing as it is.
int OpenForWriting(const char* path);
// Writes all `size` bytes, retrying partial writes; false on a failure.
bool WriteAll(int fd, const uint8_t* data, size_t size);
// Writes all `size` bytes at `offset`, leaving where the next WriteAll goes
// as it was; false on a failure (a pipe cannot be written so).
bool WriteAllAt(int fd, uint64_t offset, const uint8_t* data, size_t size);
// Puts what was written on the disk before the file takes another's place.
bool SyncFile(int fd);
// Closes; false when the last writes failed on the way out.
bool CloseFile(int fd);
// Renames `from` onto `to` in one step, replacing a file `to` that exists.
bool RenameOver(const char* from, const char* to);
void RemoveFile(const char* path);
// Tells temporary files of concurrent processes apart.
unsigned long ProcessId();

}  // namespace qv::cli::os

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_PLATFORM_FILE_OS_H_
