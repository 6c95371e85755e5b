// What each level of the range-product recursion needs besides its own two
// comparisons: 32-bit wrapping multiplication and a guarantee that the
// recursion stays a recursion.
#pragma once

#include <cstdint>

#include "console/integer.h"

// The low 32 bits of the product, read as a signed Integer.
inline Integer Wrapping_Product(Integer left, Integer right) {
  return static_cast<Integer>(static_cast<std::uint32_t>(left) * static_cast<std::uint32_t>(right));
}

// An optimiser may turn "base * f(base + 1)" into a loop with an accumulator,
// which would take away the one activation a level that bounds the depth on
// the stack. Passing the nested call's value through this opaque step, before
// the multiplication, keeps the call a real, non-tail call.
// The value is taken and given back by value: a reference would make it an
// addressable local, which costs stack in instrumented builds.
inline Integer Keep_Activation(Integer nested_value) {
#if defined(__GNUC__)
  asm volatile("" : "+r"(nested_value));
#endif
  return nested_value;
}
