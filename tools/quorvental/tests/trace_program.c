/* The program whose trace the command's tests symbolise: a few functions of
 * different sizes, one of them under a C++ name, built freestanding so that
 * its text holds only these. */
static volatile int sink;

__attribute__((noinline)) void checksum_block(int n) {
  for (int i = 0; i < n; ++i) sink += i * 31 + (sink >> 3);
}

__attribute__((noinline)) void scale(int factor) {
  sink *= factor;
  checksum_block(factor);
}

/* trace::filter(int, int): a name with a comma in it. */
__attribute__((noinline)) int filter(int a, int b) __asm__("_ZN5trace6filterEii");
__attribute__((noinline)) int filter(int a, int b) {
  return a > b ? a - b : (b - a) * sink;
}

__attribute__((noinline)) int a_function_with_a_name_long_enough_to_be_cut_in_a_narrow_table(
    int x) {
  return x ^ sink;
}

void _start(void) {
  scale(3);
  sink = filter(sink, 7) + a_function_with_a_name_long_enough_to_be_cut_in_a_narrow_table(5);
  for (;;) {
  }
}
