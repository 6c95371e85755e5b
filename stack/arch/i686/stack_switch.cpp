// The stack switch on 32-bit x86 (System V i386 calling convention: entry,
// argument and top arrive on the stack): the frame pointer keeps the old
// stack while entry runs on the new one. The argument is pushed so that the
// stack is aligned to 16 bytes at the call, as the compiler expects.
#include "stack/stack_switch.h"

asm(R"(
  .text
  .p2align 4
  .globl Call_On_Stack
  .hidden Call_On_Stack
  .type Call_On_Stack, @function
Call_On_Stack:
  .cfi_startproc
  pushl %ebp
  .cfi_def_cfa_offset 8
  .cfi_offset %ebp, -8
  movl %esp, %ebp
  .cfi_def_cfa_register %ebp
  movl 8(%ebp), %eax
  movl 12(%ebp), %ecx
  movl 16(%ebp), %esp
  subl $12, %esp
  pushl %ecx
  calll *%eax
  movl %ebp, %esp
  popl %ebp
  .cfi_def_cfa %esp, 4
  ret
  .cfi_endproc
  .size Call_On_Stack, .-Call_On_Stack
)");
