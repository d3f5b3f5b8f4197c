// A capture stream's state, made with a work buffer as large as memory gives
// (the worker reads into it), and freed with the claim it may still hold.
#include "capture/stream/stream_state.h"

#include "platform/fault.h"

namespace qv::capture {
namespace {

constexpr uint32_t kWorkBufferSizes[] = {131072, 65536, 32768};

}  // namespace

TraceStreamImpl::TraceStreamImpl(AddressMapProc mapProc) : ownMap(ClassicMap(mapProc)) {
  platform::fault::CountStreams(1);
  for (uint32_t size : kWorkBufferSizes) {
    workBuffer = static_cast<uint8_t*>(frame::Allocate(size));
    if (workBuffer == nullptr) continue;
    workBufferSize = static_cast<int32_t>(size);
    break;
  }
}

TraceStreamImpl::~TraceStreamImpl() {
  ReleaseClaim();
  platform::fault::CountStreams(-1);
  frame::Free(workBuffer);
  frame::Free(fileName);
}

}  // namespace qv::capture
