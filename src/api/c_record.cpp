// The C interface of the record of the decoded formats.
#include <quorvental/capture_reader.h>

#include "capture/decoders/trace_record.h"

namespace cap = qv::capture;

extern "C" {

int qv_record_decode(const void* bytes, uint32_t size, qv_record* record) {
  if (bytes == nullptr || record == nullptr || size < QV_RECORD_SIZE) return TRACE_E_PARAM;
  *record = cap::LoadRecord(static_cast<const uint8_t*>(bytes));
  return 0;
}

}  // extern "C"
