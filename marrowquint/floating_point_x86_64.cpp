// x86-64 Linux: the x87 unit initialised (control word 0x37F: every
// exception masked, round to nearest, 64-bit precision; status and tags
// clear) and the SSE control and status register at its power-on value
// 0x1F80 (every exception masked, round to nearest, flags clear).
#include "marrowquint/floating_point.h"

void Reset_Floating_Point() {
  const unsigned sse_default = 0x1F80;
  asm volatile("fninit\n\tldmxcsr %0" : : "m"(sse_default));
}
