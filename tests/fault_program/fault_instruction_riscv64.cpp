// The faulting instructions of 64-bit RISC-V (Linux).
#include "tests/fault_program/fault_instruction.h"

namespace fault_instruction {

namespace {

alignas(16) volatile unsigned long long aligned_words[2] = {};

}  // namespace

// Division by zero gives all ones: RISC-V has no division fault.
void Divide_By_Zero() {}

void Undefined_Instruction() { asm volatile("unimp"); }

void Breakpoint() { asm volatile("ebreak"); }

// One byte past an aligned word: a reserved load must be aligned, and the
// kernel does not emulate a misaligned one as it may ordinary loads.
void Misaligned_Load() {
  const volatile void* misaligned = reinterpret_cast<const volatile char*>(aligned_words) + 1;
  unsigned long long word;
  asm volatile("lr.d %0, (%1)" : "=r"(word) : "r"(misaligned) : "memory");
}

}  // namespace fault_instruction
