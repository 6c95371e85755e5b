// The stack pointer on 64-bit PowerPC: r1.
// The read is volatile: it is made each time it is reached, never merged
// with another read or left out. The compiler may still place it anywhere
// among the instructions around it; the guard only compares the value with
// a limit before a call, and needs no more.
#pragma once

#include <cstdint>

namespace stack {

// The stack grows down, toward lower addresses.
inline constexpr bool Stack_Grows_Up = false;

inline std::uintptr_t Current_Stack_Pointer() {
  std::uintptr_t pointer;
  asm volatile("mr %0, 1" : "=r"(pointer));
  return pointer;
}

}  // namespace stack
