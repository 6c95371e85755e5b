// The stack switch on s390x (entry, argument and top arrive in r2, r3 and
// r4; the return address in r14). The function saves the registers it uses,
// r11 to r15, in their slots of the register save area that its caller
// keeps for it (register n at 8n(r15), so from 88(r15) on), and r11 keeps
// the old stack while entry runs on the new one.
//
// On the new stack the 160-byte register save area that every callee may
// write lies directly below the top, and its first word is the back chain:
// the old stack pointer, so that a debugger and a back-chain walk reach
// the old stack.
#include "stack/stack_switch.h"

asm(R"(
  .text
  .p2align 3
  .globl Call_On_Stack
  .hidden Call_On_Stack
  .type Call_On_Stack, @function
Call_On_Stack:
  .cfi_startproc
  stmg %r11, %r15, 88(%r15)
  .cfi_offset 11, -72
  .cfi_offset 12, -64
  .cfi_offset 13, -56
  .cfi_offset 14, -48
  .cfi_offset 15, -40
  lgr %r11, %r15
  .cfi_def_cfa_register 11
  aghi %r4, -160
  stg %r11, 0(%r4)
  lgr %r15, %r4
  lgr %r1, %r2
  lgr %r2, %r3
  basr %r14, %r1
  lmg %r11, %r15, 88(%r11)
  .cfi_def_cfa 15, 160
  .cfi_restore 11
  .cfi_restore 12
  .cfi_restore 13
  .cfi_restore 14
  .cfi_restore 15
  br %r14
  .cfi_endproc
  .size Call_On_Stack, .-Call_On_Stack
)");
