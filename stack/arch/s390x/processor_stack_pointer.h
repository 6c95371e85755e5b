// The stack pointer on s390x: r15.
#pragma once

#include <cstdint>

namespace stack {

inline std::uintptr_t Current_Stack_Pointer() {
  std::uintptr_t pointer;
  asm("lgr %0, %%r15" : "=d"(pointer));
  return pointer;
}

}  // namespace stack
