// The stack pointer on hppa: r30, which the assembler calls sp. The stack
// grows up: sp is the first free byte, past every frame in use.
// The read is volatile: it is made each time it is reached, never merged
// with another read or left out. The compiler may still place it anywhere
// among the instructions around it; the guard only compares the value with
// a limit before a call, and needs no more.
#pragma once

#include <cstdint>

namespace stack {

// The stack grows up, toward higher addresses.
inline constexpr bool Stack_Grows_Up = true;

inline std::uintptr_t Current_Stack_Pointer() {
  std::uintptr_t pointer;
  asm volatile("copy %%sp, %0" : "=r"(pointer));
  return pointer;
}

}  // namespace stack
