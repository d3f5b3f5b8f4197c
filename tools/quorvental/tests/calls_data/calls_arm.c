/* A Cortex-M program in Thumb-2 that the call tests trace under qemu-arm: a
 * sibling call, a recursion, a longjmp out of a recursion and an exception
 * handler, with the calls each makes known by construction. Built -O2
 * -nostdlib; it ends with the exit system call. */
typedef struct {
  unsigned words[10]; /* r4-r11, sp, lr */
} jump_buffer;

int save_context(jump_buffer* buffer);
void restore_context(jump_buffer* buffer, int value) __attribute__((noreturn));
__asm__(
    ".thumb_func\n.global save_context\n.type save_context, %function\nsave_context:\n"
    "  stmia r0!, {r4-r11}\n  mov r2, sp\n  str r2, [r0]\n  str lr, [r0, #4]\n"
    "  movs r0, #0\n  bx lr\n.size save_context, .-save_context\n"
    ".thumb_func\n.global restore_context\n.type restore_context, %function\nrestore_context:\n"
    "  ldmia r0!, {r4-r11}\n  ldr r2, [r0]\n  mov sp, r2\n  ldr lr, [r0, #4]\n"
    "  movs r0, r1\n  bx lr\n.size restore_context, .-restore_context\n");

static volatile int sink;
static jump_buffer context;

__attribute__((noinline)) int leaf(int x) {
  sink += x;
  return x * 3 + 1;
}

/* A sibling call at -O2: a branch to leaf, which returns to tail's caller. */
__attribute__((noinline)) int tail(int x) {
  return leaf(x + 1);
}

/* Recursion that stays recursion: the result is used after each call. */
__attribute__((noinline)) int depth(int n) {
  if (n == 0) return 0;
  int r = depth(n - 1);
  sink += r;
  return r + n;
}

/* Leaves every level at once when it reaches the bottom. */
__attribute__((noinline)) void dive(int n) {
  if (n == 0) restore_context(&context, 1);
  dive(n - 1);
  sink += n;
}

/* An exception handler, as a Cortex-M's vector table names it. _start calls
 * it once; the tests splice a copy of that run into the trace elsewhere, as
 * an interrupt would enter it, its return going back where it cut in. */
__attribute__((noinline)) void SysTick_Handler(void) {
  sink += 100;
}

void _start(void) {
  for (int i = 0; i < 3; ++i) sink += tail(i);
  sink += depth(5);
  if (save_context(&context) == 0) dive(3);
  SysTick_Handler();
  __asm__ volatile("movs r0, #0\n movs r7, #1\n svc 0");
  for (;;) {
  }
}
