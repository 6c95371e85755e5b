// The stack switch on x86-64 (System V calling convention: entry, argument
// and top arrive in rdi, rsi and rdx): the frame pointer keeps the old stack
// while entry runs on the new one.
#include "stack/stack_switch.h"

asm(R"(
  .text
  .p2align 4
  .globl Call_On_Stack
  .hidden Call_On_Stack
  .type Call_On_Stack, @function
Call_On_Stack:
  .cfi_startproc
  pushq %rbp
  .cfi_def_cfa_offset 16
  .cfi_offset %rbp, -16
  movq %rsp, %rbp
  .cfi_def_cfa_register %rbp
  movq %rdx, %rsp
  movq %rdi, %rax
  movq %rsi, %rdi
  callq *%rax
  movq %rbp, %rsp
  popq %rbp
  .cfi_def_cfa %rsp, 8
  ret
  .cfi_endproc
  .size Call_On_Stack, .-Call_On_Stack
)");
