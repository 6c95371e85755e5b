// The stack pointer on 32-bit x86.
#pragma once

#include <cstdint>

namespace stack {

inline std::uintptr_t Current_Stack_Pointer() {
  std::uintptr_t pointer;
  asm("mov %%esp, %0" : "=r"(pointer));
  return pointer;
}

}  // namespace stack
