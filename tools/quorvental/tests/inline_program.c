/* The program whose inline scopes the readers of DWARF are checked on: small
 * functions inlined into their callers, one into another, and a loop whose
 * inlined code the compiler interleaves with its caller's (a scope of several
 * ranges), built freestanding at -O2. */
static volatile int sink;

static inline int square(int x) {
  return x * x;
}

static inline int mix(int x) {
  int y = square(x) ^ (x >> 2);
  return y + square(y & 7);
}

static inline void accumulate(int n) {
  for (int i = 0; i < n; ++i) {
    if (sink & 1) {
      sink += mix(i);
    } else {
      sink -= i * 3;
    }
  }
}

__attribute__((noinline)) int run(int n) {
  accumulate(n);
  return mix(sink) + square(n);
}

void _start(void) {
  sink = run(5) + mix(sink);
  for (;;) {
  }
}
