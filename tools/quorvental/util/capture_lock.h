// The write lock of a capture file, the library's (qv_file_lock): an
// exclusive advisory lock that capture and recover hold for as long as they
// write a file, as the Python package's captures do, so that no two writers
// write one capture. Readers (info, dump, ...) never take it; they may ask
// IsBeingWritten, for instance to know that a capture is still growing.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_UTIL_CAPTURE_LOCK_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_UTIL_CAPTURE_LOCK_H_

#include <string>

#include <quorvental/quorvental_c.h>

namespace qv::cli {

/// What CaptureLock::TryAcquire came to.
enum class LockResult {
  kHeld,             ///< this object holds the lock
  kLockedByAnother,  ///< another capture (or recover) is writing the file
  kError             ///< the file could not be opened or locked
};

/// Holds the write lock of one capture file until Release or destruction.
class CaptureLock {
 public:
  CaptureLock() = default;
  CaptureLock(const CaptureLock&) = delete;
  CaptureLock& operator=(const CaptureLock&) = delete;
  ~CaptureLock() { Release(); }

  /// Takes the lock of the file at `path` without waiting (beyond the instant
  /// a reader's IsBeingWritten holds it).
  /// @param path the capture file
  /// @param create_missing whether a missing file is created, empty, to be locked
  /// @param error set on kError to a message that names the file
  /// @return kHeld, kLockedByAnother or kError
  LockResult TryAcquire(const std::string& path, bool create_missing, std::string* error);

  /// Gives the lock up; nothing when none is held.
  void Release();

  /// @return whether this object holds a lock
  bool held() const { return lock_ != nullptr; }

 private:
  qv_lock* lock_ = nullptr;
};

/// Whether a capture or recover holds the write lock of `path` now.
/// @param path the capture file
/// @return true while another open of the file holds its lock; false when none
///         does or the file cannot be opened
bool IsBeingWritten(const std::string& path);

/// The refusal of a file that another capture is writing.
/// @param path the capture file as the user named it
/// @return "<path>: another capture is writing it"
std::string BeingWrittenMessage(const std::string& path);

/// What the write lock tells of a file whose capture has not finished.
/// @param path the capture file
/// @return "a capture is writing it", or, when none holds its lock, that its
///         capture crashed or was cut off and what mends it
std::string UnfinishedCaptureState(const std::string& path);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_UTIL_CAPTURE_LOCK_H_
