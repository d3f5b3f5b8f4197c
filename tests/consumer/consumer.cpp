// A C++ host built against the installed package: the umbrella header and the
// C header together in one unit, the classes and the C functions on one object.
#include <quorvental/quorvental.h>
#include <quorvental/quorvental_c.h>

#include <cstdio>
#include <cstring>

int main() {
  ClassTraceBuffer ring(0, 4 * 13, 13, "consumer_ring.qvd");
  char version[38];
  if (ring.GetVersion(version) != 0 ||
      std::strcmp(version, "Quorvental.DLL, version 1.00.05 (000)")) {
    std::fprintf(stderr, "consumer: wrong version text\n");
    return 1;
  }
  // The ring the class made answers through the C interface too.
  int32_t handle;
  std::memcpy(&handle, &ring, sizeof handle);
  if (qv_buffer_get_wrap_count(handle) == TRACE_E_NOOBJECT) {
    std::fprintf(stderr, "consumer: the C interface does not see the ring\n");
    return 1;
  }
  std::printf("%s: package found and loaded\n", version);
  return 0;
}
