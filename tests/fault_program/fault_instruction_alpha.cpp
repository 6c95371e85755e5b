// The faulting instructions of Alpha (Linux).
#include "tests/fault_program/fault_instruction.h"

namespace fault_instruction {

namespace {

alignas(16) volatile unsigned long aligned_words[2] = {};

}  // namespace

// Alpha has no division instruction: the runtime divides, and signals a
// division by zero itself. This returns.
void Divide_By_Zero() {}

// Opcode 1 is reserved: an illegal instruction, now and for good.
void Undefined_Instruction() { asm volatile(".long 0x04000000"); }

// The breakpoint trap, the one debuggers use.
void Breakpoint() { asm volatile("call_pal 0x80"); }

// One byte past an aligned word: a locked load must be aligned. (The kernel
// completes an ordinary misaligned load itself.)
void Misaligned_Load() {
  const volatile void* misaligned = reinterpret_cast<const volatile char*>(aligned_words) + 1;
  unsigned long word;
  asm volatile("ldq_l %0, 0(%1)" : "=r"(word) : "r"(misaligned) : "memory");
}

}  // namespace fault_instruction
