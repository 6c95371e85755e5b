// The faulting instructions of 64-bit big-endian PowerPC (Linux), the same as
// the little-endian one's.
#include "tests/fault_program/fault_instruction.h"

namespace fault_instruction {

namespace {

alignas(16) volatile unsigned long long aligned_words[2] = {};

}  // namespace

// divw by zero leaves an undefined result: PowerPC has no division fault.
void Divide_By_Zero() {}

// The all-zero word is an illegal instruction, now and for good.
void Undefined_Instruction() { asm volatile(".long 0"); }

// An unconditional trap, the breakpoint debuggers use.
void Breakpoint() { asm volatile("trap"); }

// One byte past an aligned word: a load with reservation must be aligned.
void Misaligned_Load() {
  const volatile void* misaligned = reinterpret_cast<const volatile char*>(aligned_words) + 1;
  unsigned long long word;
  asm volatile("ldarx %0, 0, %1" : "=r"(word) : "r"(misaligned) : "memory");
}

}  // namespace fault_instruction
