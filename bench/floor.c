/* The least a program can do for the same happy-path dialogue: five trials
   of two decimal integers, echoed in 11-character fields with their range
   product, the product computed by a recursion that keeps `base` in each
   of its levels, on a 32 MiB stack. No error paths: it serves as the floor
   that the real program's run time and memory are measured against.

   It pays what the program's design pays where that shows in a run of a
   millisecond: it is linked whole, as the program is (bench/CMakeLists.txt),
   so nothing is loaded at start, and standard output is unbuffered with each
   piece of a line written by itself (prompt, line end, text, field), as the
   program writes them: eleven writes a trial, 55 a run of five. */
#include <pthread.h>
#include <stdio.h>

/* Skips blanks and line terminators, then reads an optional sign and
   decimal digits; the character after them stays unread. */
static int read_integer(void) {
  int character;
  do {
    character = getchar_unlocked();
  } while (character == ' ' || character == '\t' || character == '\n');
  int negative = 0;
  if (character == '-' || character == '+') {
    negative = character == '-';
    character = getchar_unlocked();
  }
  unsigned value = 0;
  while (character >= '0' && character <= '9') {
    value = value * 10 + (unsigned)(character - '0');
    character = getchar_unlocked();
  }
  ungetc(character, stdin);
  return negative ? (int)(0u - value) : (int)value;
}

/* One call a level, 16 bytes of stack each: the return address and the
   saved `base`. The empty asm keeps the compiler from turning the
   recursion into a loop, and noinline from unrolling it into fewer calls. */
__attribute__((noinline)) static int vornick(int base, int limit) {
  if (base > limit) return -1;
  if (base == limit) return 1;
  int nested = vornick(base + 1, limit);
  __asm__ volatile("" : "+r"(nested));
  return (int)((unsigned)base * (unsigned)nested);
}

static void *dialogue(void *unused) {
  (void)unused;
  for (int trial = 0; trial < 5; ++trial) {
    fputs(" please enter an integer ", stdout);
    int base = read_integer();
    putchar('\n');
    fputs(" please enter an integer ", stdout);
    int limit = read_integer();
    putchar('\n');
    fputs(" for the integers: ", stdout);
    printf("%11d", base);
    fputs(" and: ", stdout);
    printf("%11d", limit);
    fputs(" the result is:  ", stdout);
    printf("%11d", vornick(base, limit));
    putchar('\n');
  }
  return NULL;
}

int main(void) {
  setvbuf(stdout, NULL, _IONBF, 0);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, (size_t)32 << 20);
  pthread_t thread;
  if (pthread_create(&thread, &attributes, dialogue, NULL) != 0) return 1;
  pthread_join(thread, NULL);
  return 0;
}
