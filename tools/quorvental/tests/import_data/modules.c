/* The dynamic program of the import test, built as a PIE with gcc -O2 -g
 * and traced by lackey: it calls into libc (qsort, with a comparator that
 * libc calls back, snprintf, printf, strlen). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
static int cmp(const void *a, const void *b) { return *(const int *)a - *(const int *)b; }
int main(void) {
  int v[64];
  for (int i = 0; i < 64; i++) v[i] = (i * 37) % 64;
  qsort(v, 64, sizeof v[0], cmp);
  char text[64];
  snprintf(text, sizeof text, "%d %d", v[0], v[63]);
  printf("%s %zu\n", text, strlen(text));
  return 0;
}
