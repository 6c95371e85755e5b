// The faulting instructions of 64-bit MIPS (Linux).
#include "tests/fault_program/fault_instruction.h"

namespace fault_instruction {

namespace {

alignas(16) volatile unsigned long long aligned_words[2] = {};

}  // namespace

// The division leaves an undefined result when the divisor is 0; the trap
// that compilers put before it is theirs, not the processor's: MIPS has no
// division fault.
void Divide_By_Zero() {}

// Major opcode 0x3b, reserved in the 64-bit architecture up to release 5:
// a reserved-instruction exception.
void Undefined_Instruction() { asm volatile(".word 0xec000000"); }

void Breakpoint() { asm volatile("break 0"); }

// One byte past an aligned doubleword: a linked load must be aligned, and
// the kernel does not emulate a misaligned one as it does ordinary loads.
void Misaligned_Load() {
  const volatile void* misaligned = reinterpret_cast<const volatile char*>(aligned_words) + 1;
  unsigned long long word;
  asm volatile("lld %0, 0(%1)" : "=r"(word) : "r"(misaligned) : "memory");
}

}  // namespace fault_instruction
