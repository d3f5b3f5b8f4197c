// The host's callbacks of one capture, in the one form the worker and the
// decoders call them: a function and the context it receives. The classic
// callbacks, which take no context, are adapted: their own pointer is the
// context of a forwarder.
#ifndef QUORVENTAL_CAPTURE_DECODERS_HOST_CALLS_H_
#define QUORVENTAL_CAPTURE_DECODERS_HOST_CALLS_H_

#include <quorvental/quorvental_c.h>

#include <cstdint>

namespace qv::capture {

template <class Fn>
struct HostCallback {
  Fn fn = nullptr;
  void* context = nullptr;
  explicit operator bool() const { return fn != nullptr; }
};
using InputCall = HostCallback<qv_input_fn>;
using OutputCall = HostCallback<qv_output_fn>;
using MapCall = HostCallback<qv_address_map_fn>;

// Null stays null.
InputCall ClassicInput(InputStreamProc proc);
OutputCall ClassicOutput(OutputStreamProc proc);
MapCall ClassicMap(AddressMapProc proc);

// Written by a start before its worker exists; read and silenced on the worker.
struct HostCalls {
  InputCall input;
  OutputCall output;
  MapCall map;

  int32_t Input(int32_t op, int32_t count, uint8_t* data, int32_t* out) const {
    return input.fn(input.context, op, count, data, out);
  }
  int32_t Output(int32_t op, int32_t count, uint8_t* data) const {
    return output.fn(output.context, op, count, data);
  }
  // Without a map the value stands.
  int32_t Map(uint8_t* a, uint8_t* b) const {
    return map ? map.fn(map.context, TRACE_MAP_ADDRESS, a, b) : 0;
  }
  // The stream is gone: from now on no call reaches the host. Reads end the
  // input, deliveries are refused, the map accepts every value.
  void Silence();
};

}  // namespace qv::capture

#endif  // QUORVENTAL_CAPTURE_DECODERS_HOST_CALLS_H_
