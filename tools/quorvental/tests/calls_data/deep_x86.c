/* The x86-64 program of the deep-stack tests: a recursion 12,000 frames deep
 * whose innermost frame calls another function, and a mutual recursion as
 * deep, both past the depth the calls' views keep; built static at -O0. */
__attribute__((noinline)) int leaf(int x) {
  return x + 1;
}

__attribute__((noinline)) int dive(int n) {
  return n == 0 ? leaf(n) : dive(n - 1) + 1;
}

__attribute__((noinline)) int a1(int n);

__attribute__((noinline)) int a2(int n) {
  return a1(n - 1) + 1;
}

__attribute__((noinline)) int a1(int n) {
  return n <= 0 ? 0 : a2(n) + 1;
}

int main(void) {
  return dive(12000) + a1(6000) == -1; /* 0: valgrind passes the status on */
}
