// The faulting instructions of x86-64, for Linux and Windows alike.
#include "tests/fault_program/fault_instruction.h"

namespace fault_instruction {

// The division is the processor's own instruction: in C++ it is undefined,
// and a compiler or a sanitizer may take it away first.
void Divide_By_Zero() {
  asm volatile("movl $7, %%eax; cltd; xorl %%ecx, %%ecx; idivl %%ecx" ::: "eax", "ecx", "edx");
}

void Undefined_Instruction() { asm volatile("ud2"); }

void Breakpoint() { asm volatile("int3"); }

void Misaligned_Load() {}

void Privileged_Instruction() { asm volatile("hlt"); }

void Single_Step() { asm volatile("pushfq; orq $0x100, (%%rsp); popfq; nop" ::: "memory", "cc"); }

void Overflow_Check() {}

void Bounds_Check() {}

}  // namespace fault_instruction
