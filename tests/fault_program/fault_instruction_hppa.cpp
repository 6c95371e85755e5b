// The faulting instructions of hppa (Linux).
#include "tests/fault_program/fault_instruction.h"

namespace fault_instruction {

namespace {

alignas(16) volatile unsigned aligned_words[4] = {};

}  // namespace

// hppa has no division instruction: the runtime's millicode divides, and
// traps on a zero divisor with a conditional trap of its own. This returns.
void Divide_By_Zero() {}

// An instruction of major opcode 7, which the 32-bit architecture that
// Debian builds for leaves undefined.
void Undefined_Instruction() { asm volatile(".word 0x1c000000"); }

// break 4,8: the breakpoint that debuggers use.
void Breakpoint() { asm volatile("break 4,8"); }

// Four bytes past an aligned block: load-and-clear, the one atomic
// operation, takes only an address that is a multiple of 16. (The kernel
// completes an ordinary misaligned load itself.)
void Misaligned_Load() {
  volatile void* misaligned = reinterpret_cast<volatile char*>(aligned_words) + 4;
  unsigned word;
  asm volatile("ldcw 0(%1), %0" : "=r"(word) : "r"(misaligned) : "memory");
}

}  // namespace fault_instruction
