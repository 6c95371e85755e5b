// The faulting instructions of m68k (Linux).
#include "tests/fault_program/fault_instruction.h"

namespace fault_instruction {

// A signed 32-bit division by zero: a zero-divide exception. The
// instruction is the processor's own: in C++ the division is undefined.
void Divide_By_Zero() {
  asm volatile("moveq #7, %%d0; moveq #0, %%d1; divs.l %%d1, %%d0" ::: "d0", "d1", "cc");
}

// The instruction that is illegal on purpose, now and for good.
void Undefined_Instruction() { asm volatile("illegal"); }

// Trap 15, the breakpoint that debuggers use and the kernel reports as one.
void Breakpoint() { asm volatile("trap #15"); }

// The processors of this port (68020 on) load from any even or odd
// address: this returns.
void Misaligned_Load() {}

}  // namespace fault_instruction
