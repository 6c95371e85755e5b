// The stack switch on 64-bit RISC-V (LP64 ABI: entry, argument and top
// arrive in a0, a1 and a2): the frame pointer s0 keeps the old stack while
// entry runs on the new one. s0 is a frame pointer as the ABI defines one:
// it holds the stack pointer at the function's entry (its canonical frame
// address), with the return address and the caller's s0 in the two words
// below it, so that a profiler walking frame pointers gets from the new
// stack to the old.
#include "stack/stack_switch.h"

asm(R"(
  .text
  .p2align 2
  .globl Call_On_Stack
  .hidden Call_On_Stack
  .type Call_On_Stack, @function
Call_On_Stack:
  .cfi_startproc
  addi sp, sp, -16
  .cfi_def_cfa_offset 16
  sd ra, 8(sp)
  sd s0, 0(sp)
  .cfi_offset ra, -8
  .cfi_offset s0, -16
  addi s0, sp, 16
  .cfi_def_cfa s0, 0
  mv sp, a2
  mv t1, a0
  mv a0, a1
  jalr t1
  addi sp, s0, -16
  .cfi_def_cfa sp, 16
  ld ra, 8(sp)
  ld s0, 0(sp)
  .cfi_restore ra
  .cfi_restore s0
  addi sp, sp, 16
  .cfi_def_cfa_offset 0
  ret
  .cfi_endproc
  .size Call_On_Stack, .-Call_On_Stack
)");
