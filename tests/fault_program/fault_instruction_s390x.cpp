// The faulting instructions of s390x (Linux).
#include "tests/fault_program/fault_instruction.h"

namespace fault_instruction {

// A signed 64-bit division by zero: a fixed-point-divide exception. The
// instruction is the processor's own: in C++ the division is undefined.
void Divide_By_Zero() {
  asm volatile("lghi %%r1, 7; lghi %%r2, 0; dsgr %%r0, %%r2" ::: "r0", "r1", "r2", "cc");
}

// Opcode 0x0000 is an illegal operation, now and for good.
void Undefined_Instruction() { asm volatile(".short 0"); }

// s390x has no breakpoint instruction: the one debuggers use (opcode
// 0x0001) is an illegal instruction unless a debugger traces the program.
// This returns.
void Breakpoint() {}

// s390x loads from any address; the instructions that need an aligned one
// fault as an illegal operand of the instruction (SIGILL), not as a
// misalignment. This returns.
void Misaligned_Load() {}

}  // namespace fault_instruction
