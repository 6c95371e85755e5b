// The stack switch on hppa (32-bit Linux ABI: entry, argument and top
// arrive in r26, r25 and r24; the return address in r2). The stack grows
// up, and a function's frame begins at the stack pointer it is called
// with: the callee keeps its return address 20 bytes below that, in its
// caller's frame marker. So the switch takes a minimal frame of 64 bytes
// on the old stack, the size and alignment of the ABI's, keeps r3 there
// and the old stack pointer in r3 while entry runs, and starts the new
// stack 64 bytes past its origin, which leaves entry the frame marker and
// argument words that it may write below its stack pointer. entry may be a
// plabel, so it is called through $$dyncall, as the compiler calls a
// function pointer.
#include "stack/stack_switch.h"

asm(R"(
  .text
  .align 4
  .globl Call_On_Stack
  .hidden Call_On_Stack
  .type Call_On_Stack, @function
Call_On_Stack:
  .cfi_startproc
  stw %r2, -20(%r30)
  .cfi_offset 2, -20
  copy %r30, %r1
  stwm %r3, 64(%r30)
  .cfi_def_cfa_offset -64
  .cfi_offset 3, 0
  copy %r1, %r3
  .cfi_def_cfa 3, 0
  ldo 64(%r24), %r30
  copy %r26, %r22
  copy %r25, %r26
  bl $$dyncall, %r31
  copy %r31, %r2
  copy %r3, %r30
  .cfi_def_cfa 30, 0
  ldw -20(%r30), %r2
  .cfi_restore 2
  ldw 0(%r30), %r3
  .cfi_restore 3
  bv %r0(%r2)
  nop
  .cfi_endproc
  .size Call_On_Stack, .-Call_On_Stack
)");
