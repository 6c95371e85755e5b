// The stack pointer on 64-bit RISC-V.
#pragma once

#include <cstdint>

namespace stack {

inline std::uintptr_t Current_Stack_Pointer() {
  std::uintptr_t pointer;
  asm("mv %0, sp" : "=r"(pointer));
  return pointer;
}

}  // namespace stack
