/* The x86-64 program whose calls the call tests rebuild from valgrind's
 * instruction trace and compare with valgrind's callgrind: a loop of calls,
 * a recursion, a longjmp out of a recursion, a loop entered by falling into
 * its body, and a function always inlined, built static at -O0. */
#include <setjmp.h>

static jmp_buf env;

__attribute__((noinline)) int leaf(int x) {
  return x * 3 + 1;
}

__attribute__((noinline)) int work(int n) {
  int s = 0;
  for (int i = 0; i < n; ++i) s += leaf(i);
  return s;
}

__attribute__((noinline)) int spin(int n) {
  int s = 0;
  do s += n; while (--n > 0);
  return s;
}

__attribute__((noinline)) int fib(int n) {
  return n < 2 ? n : fib(n - 1) + fib(n - 2);
}

__attribute__((noinline)) void deep(int n) {
  if (n == 0) longjmp(env, 1);
  deep(n - 1);
}

static inline __attribute__((always_inline)) int mix(int x) {
  return (x * 7) ^ (x >> 2);
}

int main(void) {
  volatile int r = 0;
  for (int i = 0; i < 8; ++i) r += mix(r + i);
  r += work(5);
  r += spin(6);
  r += fib(10);
  if (!setjmp(env)) deep(4);
  return r == -1;  /* 0: valgrind passes the status on */
}
