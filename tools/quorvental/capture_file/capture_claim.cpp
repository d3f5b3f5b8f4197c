#include "capture_file/capture_claim.h"

#include <fmt/core.h>

#include "util/capture_lock.h"

namespace qv::cli {
namespace {

constexpr uint32_t kReasonBytes = 1024;

// The command's words for the library's remedy; starting afresh (--new) is
// said by the caller, since it serves every refusal.
const char* RemedyText(int32_t remedy) {
  switch (remedy) {
    case QV_REMEDY_RECOVER:
      return " (quorvental recover rewrites the header of a capture that crashed)";
    case QV_REMEDY_REPAIR:
      return " (quorvental info tells more; quorvental recover rewrites the header, and --trim "
             "cuts off a partial record)";
    default:
      return "";
  }
}

}  // namespace

bool CaptureClaim::Take(const std::string& path, bool create_missing, std::string* error) {
  Release();
  path_ = path;
  char reason[kReasonBytes];
  switch (qv_file_claim(path.c_str(), create_missing ? QV_LOCK_CREATE : 0, &claim_, reason,
                        sizeof reason)) {
    case 0:
      return true;
    case QV_CLAIM_BUSY:
      *error = BeingWrittenMessage(path);
      return false;
    default:
      *error = path + ": cannot open it to lock it: " + reason;
      return false;
  }
}

void CaptureClaim::Release() {
  qv_claim_release(claim_);
  claim_ = nullptr;
}

// Unclaimed, nothing is judged: the judgement that counts is made under the lock.
std::string CaptureClaim::AppendConflict(int32_t format, uint32_t record_size) const {
  if (claim_ == nullptr) return {};
  char reason[kReasonBytes];
  int32_t remedy = QV_REMEDY_NONE;
  int fit = qv_claim_check_append(claim_, format, record_size, &remedy, reason, sizeof reason);
  if (fit == QV_APPEND_FITS) return {};
  if (fit < 0) return fmt::format("{}: {}", path_, reason);
  return fmt::format("{} {}{}", path_, reason, RemedyText(remedy));
}

}  // namespace qv::cli
