/// @file
/// Quorvental: trace capture, decoding and file-backed record rings. The only
/// header a C++ host needs: it declares ClassQuorvental (capture.h),
/// ClassTraceBuffer and ClassTraceLargeBuffer (buffers.h), and the result
/// codes, constants and callback types (types.h). Hosts in C, or built with
/// another compiler, include quorvental_c.h instead.
#ifndef QUORVENTAL_QUORVENTAL_H_
#define QUORVENTAL_QUORVENTAL_H_

#include <quorvental/buffers.h>
#include <quorvental/capture.h>
#include <quorvental/types.h>

#endif  // QUORVENTAL_QUORVENTAL_H_
