// The stack switch on 64-bit RISC-V (LP64 ABI: entry, argument and top
// arrive in a0, a1 and a2): the frame pointer s0 keeps the old stack while
// entry runs on the new one.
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
  mv s0, sp
  .cfi_def_cfa s0, 16
  mv sp, a2
  mv t1, a0
  mv a0, a1
  jalr t1
  mv sp, s0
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
