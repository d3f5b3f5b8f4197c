// A build without OpenCSD (the Windows build for now): snapshots are read,
// but their trace is not decoded.
#include "etm/etm_decode.h"

namespace qv::cli {

bool EtmDecodingAvailable() {
  return false;
}

bool DecodeSnapshot(const Snapshot& snapshot, std::optional<uint8_t> only, const EtmVisitor&,
                    EtmSummary*, std::string* error) {
  if (only && !HasTraceId(snapshot, *only, error)) return false;
  *error = "ETM decoding is not in this build of quorvental (it has no OpenCSD)";
  return false;
}

}  // namespace qv::cli
