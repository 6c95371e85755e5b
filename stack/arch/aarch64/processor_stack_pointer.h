// The stack pointer on AArch64.
// The read is volatile: each is made where it stands, never merged with
// another read or moved out of the loop or call it stands in.
#pragma once

#include <cstdint>

namespace stack {

inline std::uintptr_t Current_Stack_Pointer() {
  std::uintptr_t pointer;
  asm volatile("mov %0, sp" : "=r"(pointer));
  return pointer;
}

}  // namespace stack
