// The C interface of the follower of capture files.
#include <quorvental/capture_reader.h>

#include "capture/file/follower.h"
#include "frame/frame.h"

namespace cap = qv::capture;

struct qv_follower {
  cap::Follower follower;
};

extern "C" {

int qv_follow_open(const char* path, int64_t start, const qv_follow_settings* settings,
                   qv_follower** follower, char* reason, uint32_t reason_size) {
  cap::ReasonText why(reason, reason_size);
  if (follower == nullptr) return TRACE_E_PARAM;
  *follower = nullptr;
  if (path == nullptr || start < 0) return TRACE_E_PARAM;
  qv_follow_settings chosen = {QV_FOLLOW_POLL_MS, QV_FOLLOW_SETTLE_MS, nullptr, nullptr};
  if (settings != nullptr) chosen = *settings;
  auto* made = qv::frame::New<qv_follower>();
  if (made == nullptr) {
    why.Add("no memory for a follower");
    return TRACE_E_FILE;
  }
  int result = made->follower.Open(path, start, chosen, why);
  if (result != 0) {
    qv::frame::Delete(made);
    return result;
  }
  *follower = made;
  return 0;
}

int qv_follow_next(qv_follower* follower, int32_t wait_ms, int64_t* available, char* reason,
                   uint32_t reason_size) {
  cap::ReasonText why(reason, reason_size);
  if (follower == nullptr || available == nullptr) return TRACE_E_PARAM;
  return follower->follower.Next(wait_ms, available, why);
}

int qv_follow_read(qv_follower* follower, int64_t count, void* buffer, char* reason,
                   uint32_t reason_size) {
  cap::ReasonText why(reason, reason_size);
  if (follower == nullptr) return TRACE_E_PARAM;
  return follower->follower.Read(count, buffer, why);
}

int qv_follow_get_header(const qv_follower* follower, qv_file_header* header) {
  if (follower == nullptr || header == nullptr) return TRACE_E_PARAM;
  const cap::FileState& state = follower->follower.state();
  if (!state.has_header()) return TRACE_E_FILE;
  *header = state.header;
  return 0;
}

int qv_follow_get_position(const qv_follower* follower, int64_t* position, int64_t* extent) {
  if (follower == nullptr) return TRACE_E_PARAM;
  if (position != nullptr) *position = follower->follower.position();
  if (extent != nullptr) *extent = follower->follower.extent();
  return 0;
}

void qv_follow_close(qv_follower* follower) {
  qv::frame::Delete(follower);
}

}  // extern "C"
