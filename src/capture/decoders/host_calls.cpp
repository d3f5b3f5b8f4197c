#include "capture/decoders/host_calls.h"

namespace qv::capture {
namespace {

template <class Proc>
void* AsContext(Proc proc) {
  return reinterpret_cast<void*>(proc);
}

int32_t QUORVENTAL_C_CALL ForwardInput(void* proc, int32_t op, int32_t count, uint8_t* data,
                                       int32_t* out) {
  return reinterpret_cast<InputStreamProc>(proc)(op, count, data, out);
}
int32_t QUORVENTAL_C_CALL ForwardOutput(void* proc, int32_t op, int32_t count, uint8_t* data) {
  return reinterpret_cast<OutputStreamProc>(proc)(op, count, data);
}
int32_t QUORVENTAL_C_CALL ForwardMap(void* proc, int32_t op, uint8_t* a, uint8_t* b) {
  return reinterpret_cast<AddressMapProc>(proc)(op, a, b);
}

int32_t QUORVENTAL_C_CALL SilentInput(void*, int32_t, int32_t, uint8_t*, int32_t*) {
  return TRACE_INPUT_END;
}
int32_t QUORVENTAL_C_CALL SilentOutput(void*, int32_t, int32_t, uint8_t*) {
  return TRACE_E_NOOBJECT;  // a refusal: the decoder drops the rest of its chunk
}

}  // namespace

InputCall ClassicInput(InputStreamProc proc) {
  return proc ? InputCall{ForwardInput, AsContext(proc)} : InputCall{};
}
OutputCall ClassicOutput(OutputStreamProc proc) {
  return proc ? OutputCall{ForwardOutput, AsContext(proc)} : OutputCall{};
}
MapCall ClassicMap(AddressMapProc proc) {
  return proc ? MapCall{ForwardMap, AsContext(proc)} : MapCall{};
}

void HostCalls::Silence() {
  input = {SilentInput, nullptr};
  if (output) output = {SilentOutput, nullptr};
  map = {};
}

}  // namespace qv::capture
