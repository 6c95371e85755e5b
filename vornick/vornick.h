// The range product base * (base + 1) * ... * (limit - 1), by recursion.
#pragma once

#include "console/integer.h"

// Returns the product of base .. limit - 1, wrapped to 32 bits; 1 when
// base = limit and -1 when base > limit. Both arguments must be non-negative.
// Makes limit - base nested calls, one activation each; when the stack runs
// out, raises STORAGE_ERROR "EXCEPTION_STACK_OVERFLOW". Example: (3, 6) -> 60.
Integer vornick(Natural base, Natural limit);
