// Linux, every processor: the C library's default floating-point
// environment (every exception masked, round to nearest, flags clear),
// which it knows for each processor. The program is linked whole, so the
// maths library that holds fesetenv costs no library to load.
#include <cfenv>

#include "marrowquint/floating_point.h"

void Reset_Floating_Point() { std::fesetenv(FE_DFL_ENV); }
