// The stack pointer on 64-bit PowerPC: r1.
#pragma once

#include <cstdint>

namespace stack {

inline std::uintptr_t Current_Stack_Pointer() {
  std::uintptr_t pointer;
  asm("mr %0, 1" : "=r"(pointer));
  return pointer;
}

}  // namespace stack
