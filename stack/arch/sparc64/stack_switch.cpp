// The stack switch on 64-bit SPARC (V9 ABI: entry, argument and top arrive
// in %o0, %o1 and %o2). The stack pointer is biased: %sp holds the address
// of the frame less 2,047, and every frame has at least 176 bytes, the
// save area of a register window (16 registers) and the six argument words.
//
// The function takes a register window of its own with save, as any SPARC
// function does: its %fp is the old stack pointer, and its caller's
// registers are out of reach of entry. flushw then writes every register
// window that the processor still holds for the frames on the old stack to
// their save areas there, so that the old stack lies whole in memory, as a
// walk of it (the unwinder, a debugger) reads it, and no window of an old
// frame is left to be spilled while the program runs on the other stack.
//
// The new stack pointer leaves one minimum frame of 176 bytes below the
// top: this function's window is spilled there once entry's calls go deep
// enough, and the unwinder finds it there, as the save area of entry's
// caller. restore, in the return's delay slot, gives the caller its window
// back, the old stack pointer with it.
#include "stack/stack_switch.h"

asm(R"(
  .text
  .align 4
  .globl Call_On_Stack
  .hidden Call_On_Stack
  .type Call_On_Stack, #function
Call_On_Stack:
  .cfi_startproc
  save %sp, -176, %sp
  .cfi_window_save
  .cfi_register 15, 31
  .cfi_def_cfa_register 30
  flushw
  add %i2, -(176 + 2047), %sp
  call %i0, 0
   mov %i1, %o0
  ret
   restore
  .cfi_endproc
  .size Call_On_Stack, .-Call_On_Stack
)");
