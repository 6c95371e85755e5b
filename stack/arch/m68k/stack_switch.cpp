// The stack switch on m68k (System V ABI: entry, argument and top arrive on
// the stack, above the return address; the stack is aligned to 2 bytes).
// a2, saved below the return address, keeps the old stack while entry runs
// on the new one. entry's one argument is pushed onto the new stack, where
// entry finds it above its return address; nothing else lies there.
#include "stack/stack_switch.h"

asm(R"(
  .text
  .p2align 2
  .globl Call_On_Stack
  .hidden Call_On_Stack
  .type Call_On_Stack, @function
Call_On_Stack:
  .cfi_startproc
  move.l %a2, -(%sp)
  .cfi_def_cfa_offset 8
  .cfi_offset 10, -8
  move.l %sp, %a2
  .cfi_def_cfa_register 10
  move.l 8(%a2), %a0
  move.l 16(%a2), %sp
  move.l 12(%a2), -(%sp)
  jsr (%a0)
  move.l %a2, %sp
  .cfi_def_cfa_register 15
  move.l (%sp)+, %a2
  .cfi_def_cfa_offset 4
  .cfi_restore 10
  rts
  .cfi_endproc
  .size Call_On_Stack, .-Call_On_Stack
)");
