// The faulting instructions of 32-bit Arm (Linux).
#include "tests/fault_program/fault_instruction.h"

namespace fault_instruction {

// The application processors' division by zero gives 0 (and the oldest
// have no division instruction, so the runtime divides and signals itself):
// Arm has no division fault.
void Divide_By_Zero() {}

void Undefined_Instruction() { asm volatile("udf #0"); }

void Breakpoint() { asm volatile("bkpt #0"); }

// One byte past an aligned word: an exclusive load must be aligned whatever
// the alignment checking is set to. Arm processors before v6 have no
// exclusive load, and their misaligned loads do not fault: this returns.
void Misaligned_Load() {
#if __ARM_ARCH >= 6
  alignas(8) static volatile unsigned aligned_words[2] = {};
  const volatile void* misaligned = reinterpret_cast<const volatile char*>(aligned_words) + 1;
  unsigned word;
  asm volatile("ldrex %0, [%1]" : "=r"(word) : "r"(misaligned) : "memory");
#endif
}

}  // namespace fault_instruction
