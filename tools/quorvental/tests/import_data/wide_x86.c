/* The x86-64 program that import's 64-bit test runs under qemu, which loads
 * it, a position-independent executable, above 4 GiB, and under valgrind,
 * which loads it low: a loop of calls, a recursion and a call into libc,
 * built as gcc builds by default (dynamic PIE, -O2). */
#include <stdio.h>
#include <stdlib.h>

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

int main(int argc, char** argv) {
  int n = argc > 1 ? atoi(argv[1]) : 10;
  int r = work(n) + fib(n);
  printf("%d\n", r);
  return 0;
}
