// The faulting instructions of 64-bit SPARC (Linux).
#include "tests/fault_program/fault_instruction.h"

namespace fault_instruction {

namespace {

alignas(16) volatile unsigned long aligned_words[2] = {};

}  // namespace

// A signed 64-bit division by zero: a division-by-zero trap. The
// instruction is the processor's own: in C++ the division is undefined.
void Divide_By_Zero() {
  unsigned long quotient;
  asm volatile("mov 7, %0; sdivx %0, %%g0, %0" : "=r"(quotient));
}

// illtrap: the instruction that is illegal on purpose, now and for good.
void Undefined_Instruction() { asm volatile("illtrap 0"); }

// Software trap 1, the breakpoint that debuggers use on Linux.
void Breakpoint() { asm volatile("ta 1"); }

// One byte past an aligned word: SPARC loads a word only from an address
// aligned to its size.
void Misaligned_Load() {
  const volatile void* misaligned = reinterpret_cast<const volatile char*>(aligned_words) + 1;
  unsigned long word;
  asm volatile("ldx [%1], %0" : "=r"(word) : "r"(misaligned) : "memory");
}

}  // namespace fault_instruction
