// The stack pointer on s390x: r15.
// The read is volatile: each is made where it stands, never merged with
// another read or moved out of the loop or call it stands in.
#pragma once

#include <cstdint>

namespace stack {

inline std::uintptr_t Current_Stack_Pointer() {
  std::uintptr_t pointer;
  asm volatile("lgr %0, %%r15" : "=d"(pointer));
  return pointer;
}

}  // namespace stack
