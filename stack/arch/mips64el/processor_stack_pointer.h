// The stack pointer on 64-bit MIPS.
#pragma once

#include <cstdint>

namespace stack {

inline std::uintptr_t Current_Stack_Pointer() {
  std::uintptr_t pointer;
  asm("move %0, $sp" : "=r"(pointer));
  return pointer;
}

}  // namespace stack
