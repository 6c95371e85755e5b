// The stack pointer on 32-bit Arm.
#pragma once

#include <cstdint>

namespace stack {

inline std::uintptr_t Current_Stack_Pointer() {
  std::uintptr_t pointer;
  asm("mov %0, sp" : "=r"(pointer));
  return pointer;
}

}  // namespace stack
