// The stack pointer on 64-bit SPARC: %sp (%o6), as the frames on the stack
// lie, not as the register holds it. The register is biased: it holds the
// address less 2,047, and this adds the bias back, so that the guard
// compares addresses of the stack itself.
// The read is volatile: it is made each time it is reached, never merged
// with another read or left out. The compiler may still place it anywhere
// among the instructions around it; the guard only compares the value with
// a limit before a call, and needs no more.
#pragma once

#include <cstdint>

namespace stack {

// The stack grows down, toward lower addresses.
inline constexpr bool Stack_Grows_Up = false;

inline constexpr std::uintptr_t Stack_Bias = 2047;

inline std::uintptr_t Current_Stack_Pointer() {
  std::uintptr_t pointer;
  asm volatile("mov %%sp, %0" : "=r"(pointer));
  return pointer + Stack_Bias;
}

}  // namespace stack
