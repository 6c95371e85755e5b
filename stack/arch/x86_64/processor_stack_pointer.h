// The stack pointer on x86-64.
#pragma once

#include <cstdint>

namespace stack {

inline std::uintptr_t Current_Stack_Pointer() {
  std::uintptr_t pointer;
  asm("mov %%rsp, %0" : "=r"(pointer));
  return pointer;
}

}  // namespace stack
