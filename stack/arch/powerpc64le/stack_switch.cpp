// The stack switch on 64-bit little-endian PowerPC (ELFv2 ABI: entry,
// argument and top arrive in r3, r4 and r5). The function saves the return
// address in its caller's frame, as the ABI has every function do, and
// makes a frame of its own (the 32-byte minimum, plus r31's slot) whose TOC
// slot keeps r2 across the call; the unwind information says so, and an
// unwinder restores the caller's r2 from there. r31 keeps the old stack
// while entry runs on the new one.
//
// On the new stack a minimum frame of 32 bytes sits below the top, its back
// chain pointing to this function's frame: entry stores its return address
// there, and a debugger follows the chain to the old stack. entry is called
// through ctr with its address in r12, from which its global entry point
// derives its TOC pointer.
#include "stack/stack_switch.h"

asm(R"(
  .text
  .p2align 4
  .globl Call_On_Stack
  .hidden Call_On_Stack
  .type Call_On_Stack, @function
Call_On_Stack:
  .cfi_startproc
  mflr 0
  std 0, 16(1)
  std 31, -8(1)
  stdu 1, -48(1)
  .cfi_def_cfa_offset 48
  .cfi_offset 65, 16
  .cfi_offset 31, -8
  std 2, 24(1)
  .cfi_offset 2, -24
  mr 31, 1
  .cfi_def_cfa_register 31
  addi 5, 5, -32
  std 1, 0(5)
  mr 1, 5
  mr 12, 3
  mtctr 12
  mr 3, 4
  bctrl
  ld 2, 24(31)
  .cfi_restore 2
  mr 1, 31
  .cfi_def_cfa_register 1
  addi 1, 1, 48
  .cfi_def_cfa_offset 0
  ld 0, 16(1)
  ld 31, -8(1)
  mtlr 0
  .cfi_restore 65
  .cfi_restore 31
  blr
  .cfi_endproc
  .size Call_On_Stack, .-Call_On_Stack
)");
