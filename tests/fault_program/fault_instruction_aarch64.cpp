// The faulting instructions of AArch64 (Linux).
#include "tests/fault_program/fault_instruction.h"

namespace fault_instruction {

namespace {

alignas(16) volatile unsigned long long aligned_words[2] = {};

}  // namespace

// sdiv by zero gives 0: AArch64 has no division fault.
void Divide_By_Zero() {
  int quotient;
  asm volatile("mov w1, #7; sdiv %w0, w1, wzr" : "=r"(quotient) : : "w1");
}

void Undefined_Instruction() { asm volatile("udf #0"); }

void Breakpoint() { asm volatile("brk #0"); }

// One byte past an aligned word: an exclusive load of a word must be aligned.
void Misaligned_Load() {
  const volatile void* misaligned = reinterpret_cast<const volatile char*>(aligned_words) + 1;
  unsigned long long word;
  asm volatile("ldxr %0, [%1]" : "=r"(word) : "r"(misaligned) : "memory");
}

}  // namespace fault_instruction
