// The stack switch on 32-bit Arm (AAPCS: entry, argument and top arrive in
// r0, r1 and r2): r4 keeps the old stack while entry runs on the new one,
// and pushed with the return address it keeps the stack aligned to 8 bytes.
// The function is Arm code, which every processor of these targets runs and
// which calls and returns to Thumb code alike (blx, pop into pc).
//
// C++ exceptions on Arm unwind by the Arm exception tables (.fnstart ...
// .fnend: restore sp from r4, then pop r4 and the return address); the CFI
// directives describe the same frame to a debugger, in .debug_frame as the
// compiler's own code does on Arm.
#include "stack/stack_switch.h"

// The assembler is left in the instruction set the compiler uses for the
// rest of this file.
#if defined(__thumb__)
#define MARROWQUINT_RESUME_INSTRUCTION_SET ".thumb\n"
#else
#define MARROWQUINT_RESUME_INSTRUCTION_SET ".arm\n"
#endif

asm(R"(
  .syntax unified
  .cfi_sections .debug_frame
  .text
  .arm
  .p2align 2
  .globl Call_On_Stack
  .hidden Call_On_Stack
  .type Call_On_Stack, %function
Call_On_Stack:
  .fnstart
  .cfi_startproc
  push {r4, lr}
  .save {r4, lr}
  .cfi_def_cfa_offset 8
  .cfi_offset r4, -8
  .cfi_offset lr, -4
  mov r4, sp
  .setfp r4, sp
  .cfi_def_cfa_register r4
  mov sp, r2
  mov r3, r0
  mov r0, r1
  blx r3
  mov sp, r4
  .cfi_def_cfa_register sp
  pop {r4, pc}
  .cfi_endproc
  .fnend
  .size Call_On_Stack, .-Call_On_Stack
)" MARROWQUINT_RESUME_INSTRUCTION_SET);
