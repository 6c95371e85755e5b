// Windows: the C runtime's own reset to the platform's default state.
#include <float.h>

#include "marrowquint/floating_point.h"

void Reset_Floating_Point() { _fpreset(); }
