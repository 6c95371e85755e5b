// The stack switch on AArch64 (AAPCS64: entry, argument and top arrive in
// x0, x1 and x2): the frame pointer keeps the old stack while entry runs on
// the new one.
#include "stack/stack_switch.h"

asm(R"(
  .text
  .p2align 2
  .globl Call_On_Stack
  .hidden Call_On_Stack
  .type Call_On_Stack, %function
Call_On_Stack:
  .cfi_startproc
  stp x29, x30, [sp, -16]!
  .cfi_def_cfa_offset 16
  .cfi_offset x29, -16
  .cfi_offset x30, -8
  mov x29, sp
  .cfi_def_cfa_register x29
  mov sp, x2
  mov x16, x0
  mov x0, x1
  blr x16
  mov sp, x29
  .cfi_def_cfa_register sp
  ldp x29, x30, [sp], 16
  .cfi_def_cfa_offset 0
  .cfi_restore x29
  .cfi_restore x30
  ret
  .cfi_endproc
  .size Call_On_Stack, .-Call_On_Stack
)");
