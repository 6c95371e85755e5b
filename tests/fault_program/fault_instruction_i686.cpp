// The faulting instructions of 32-bit x86, for Linux and Windows alike.
#include "tests/fault_program/fault_instruction.h"

namespace fault_instruction {

namespace {

// The inclusive bounds that bound compares an index with.
struct Bounds {
  int lower;
  int upper;
};

const Bounds One_To_Ten = {1, 10};

}  // namespace

// The division is the processor's own instruction: in C++ it is undefined,
// and a compiler may take it away first.
void Divide_By_Zero() {
  asm volatile("movl $7, %%eax; cltd; xorl %%ecx, %%ecx; idivl %%ecx" ::: "eax", "ecx", "edx");
}

void Undefined_Instruction() { asm volatile("ud2"); }

void Breakpoint() { asm volatile("int3"); }

void Misaligned_Load() {}

void Privileged_Instruction() { asm volatile("hlt"); }

void Single_Step() { asm volatile("pushfl; orl $0x100, (%%esp); popfl; nop" ::: "memory", "cc"); }

// The largest int plus one sets the overflow flag, on which into traps.
void Overflow_Check() {
  asm volatile("movl $0x7fffffff, %%eax; addl $1, %%eax; into" ::: "eax", "cc");
}

// 11 lies outside 1 ... 10.
void Bounds_Check() {
  asm volatile("movl $11, %%eax; boundl %%eax, %0" : : "m"(One_To_Ten) : "eax");
}

}  // namespace fault_instruction
