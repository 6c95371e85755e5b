// Reading the stack pointer, one instruction on each processor the program
// is built for. The stack guard reads it before every nested call of the
// recursion, so it must cost no more than that instruction: the portable
// __builtin_frame_address would give each level a frame pointer to save.
#pragma once

#include <cstdint>

namespace errors {

inline std::uintptr_t Current_Stack_Pointer() {
  std::uintptr_t pointer;
#if defined(__x86_64__)
  asm("mov %%rsp, %0" : "=r"(pointer));
#elif defined(__i386__)
  asm("mov %%esp, %0" : "=r"(pointer));
#elif defined(__aarch64__)
  asm("mov %0, sp" : "=r"(pointer));
#else
#error "no stack pointer read for this processor"
#endif
  return pointer;
}

}  // namespace errors
