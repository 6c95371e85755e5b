// AArch64 Linux: the floating-point control register at 0 (no exception
// trapped, round to nearest, no flush to zero) and its status register
// cleared.
#include "marrowquint/floating_point.h"

void Reset_Floating_Point() { asm volatile("msr fpcr, xzr\n\tmsr fpsr, xzr"); }
