/* The program whose trace the source-line tests count: lines that run, lines
 * that never run, and a function that is never called, built freestanding at
 * -O0 so that every line keeps its own code. */
static volatile int sink;

int never_called(int x) {
  sink = x * 3;
  return sink;
}

int step(int x) {
  if (x > 2) {
    sink += x;
  } else {
    sink -= x;
  }
  return sink;
}

void _start(void) {
  for (int i = 0; i < 4; ++i) step(i);
  for (;;) {
  }
}
