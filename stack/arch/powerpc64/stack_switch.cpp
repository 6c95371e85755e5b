// The stack switch on 64-bit big-endian PowerPC (ELFv1 ABI: entry, argument
// and top arrive in r3, r4 and r5). A function's symbol names its
// descriptor in .opd (the code's address, its TOC pointer and an
// environment word), and its code lies at a local label: callers in the
// program branch to the code, and the linker fills in the descriptor. entry
// arrives as a descriptor too, and is called as the ABI calls through one:
// the code's address into ctr, its TOC pointer into r2, the environment
// into r11.
//
// The function saves the return address in its caller's frame, as the ABI
// has every function do, and makes a frame of its own: the 112-byte
// minimum (back chain, condition and link words, two reserved words, the
// TOC slot at 40 and the eight-word parameter save area), plus r31's slot,
// rounded to 16 bytes. Its TOC slot keeps r2 across the call; the unwind
// information says so, and an unwinder restores the caller's r2 from there.
// r31 keeps the old stack while entry runs on the new one.
//
// On the new stack a minimum frame of 112 bytes sits below the top, its
// back chain pointing to this function's frame: entry stores its return
// address and may store its argument there, and a debugger follows the
// chain to the old stack.
#include "stack/stack_switch.h"

asm(R"(
  .section ".opd", "aw"
  .p2align 3
  .globl Call_On_Stack
  .hidden Call_On_Stack
  .type Call_On_Stack, @function
Call_On_Stack:
  .quad .L.Call_On_Stack, .TOC.@tocbase, 0
  .text
  .p2align 4
.L.Call_On_Stack:
  .cfi_startproc
  mflr 0
  std 0, 16(1)
  std 31, -8(1)
  stdu 1, -128(1)
  .cfi_def_cfa_offset 128
  .cfi_offset 65, 16
  .cfi_offset 31, -8
  std 2, 40(1)
  .cfi_offset 2, -88
  mr 31, 1
  .cfi_def_cfa_register 31
  addi 5, 5, -112
  std 1, 0(5)
  mr 1, 5
  ld 0, 0(3)
  ld 2, 8(3)
  ld 11, 16(3)
  mtctr 0
  mr 3, 4
  bctrl
  ld 2, 40(31)
  .cfi_restore 2
  mr 1, 31
  .cfi_def_cfa_register 1
  addi 1, 1, 128
  .cfi_def_cfa_offset 0
  ld 0, 16(1)
  ld 31, -8(1)
  mtlr 0
  .cfi_restore 65
  .cfi_restore 31
  blr
  .cfi_endproc
  .size Call_On_Stack, .-.L.Call_On_Stack
)");
