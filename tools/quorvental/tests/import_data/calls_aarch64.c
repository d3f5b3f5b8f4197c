/* The AArch64 program of the import test, built static with
 * gcc-aarch64-linux-gnu and run under qemu-aarch64: its calls are known by
 * construction (main calls work once, work calls leaf 6 times, fib(6) makes
 * 24 calls of itself). */
__attribute__((noinline)) int leaf(int x) {
  return x * 3 + 1;
}

__attribute__((noinline)) int work(int n) {
  int s = 0;
  for (int i = 0; i < n; ++i) s += leaf(i);
  return s;
}

__attribute__((noinline)) int fib(int n) {
  return n < 2 ? n : fib(n - 1) + fib(n - 2);
}

int main(void) {
  volatile int r = 0;
  r += work(6);
  r += fib(6);
  return r == -1;
}
