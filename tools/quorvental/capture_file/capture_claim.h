// The command's side of a writer's claim of a capture file (qv_file_claim):
// the library takes the write lock and judges an append under it, with the
// remedy as a code; this adapter words that remedy as the command's options
// name it.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_CAPTURE_FILE_CAPTURE_CLAIM_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_CAPTURE_FILE_CAPTURE_CLAIM_H_

#include <quorvental/quorvental_c.h>

#include <cstdint>
#include <string>

namespace qv::cli {

class CaptureClaim {
 public:
  CaptureClaim() = default;
  ~CaptureClaim() { Release(); }
  CaptureClaim(const CaptureClaim&) = delete;
  CaptureClaim& operator=(const CaptureClaim&) = delete;

  // Claims the file at `path`, creating a missing one when asked: false with
  // `error` set ("<path>: another capture is writing it", or the system's
  // reason).
  bool Take(const std::string& path, bool create_missing, std::string* error);
  void Release();
  bool held() const { return claim_ != nullptr; }

  // What appending records of `format` and `record_size` to the file as it is
  // now would do wrong, as the library judges it under the lock, with the
  // command's remedy; empty when the capture fits.
  std::string AppendConflict(int32_t format, uint32_t record_size) const;

 private:
  qv_claim* claim_ = nullptr;
  std::string path_;
};

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_CAPTURE_FILE_CAPTURE_CLAIM_H_
