// The fuzz targets' one assertion: a broken expectation aborts, which libFuzzer
// reports as a crash and keeps the input for.
#ifndef QUORVENTAL_FUZZ_CHECK_H_
#define QUORVENTAL_FUZZ_CHECK_H_

#include <cstdlib>

inline void Check(bool condition) {
  if (!condition) std::abort();
}

#endif  // QUORVENTAL_FUZZ_CHECK_H_
