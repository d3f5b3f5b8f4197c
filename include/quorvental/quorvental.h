// Quorvental: trace capture, decoding and file-backed record rings.
// The only header a host needs.
#ifndef QUORVENTAL_QUORVENTAL_H_
#define QUORVENTAL_QUORVENTAL_H_

#include <quorvental/buffers.h>
#include <quorvental/capture.h>
#include <quorvental/types.h>

#endif  // QUORVENTAL_QUORVENTAL_H_
