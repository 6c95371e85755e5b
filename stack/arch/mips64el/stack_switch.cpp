// The stack switch on 64-bit MIPS (n64 ABI: entry, argument and top arrive
// in a0, a1 and a2): s0 keeps the old stack while entry runs on the new one.
// entry is called through t9, which position-independent code expects to
// hold the address of the function it enters (it derives gp from it). The
// delay slots are filled by hand.
#include "stack/stack_switch.h"

asm(R"(
  .text
  .set push
  .set noreorder
  .set nomips16
  .set nomicromips
  .p2align 3
  .globl Call_On_Stack
  .hidden Call_On_Stack
  .type Call_On_Stack, @function
  .ent Call_On_Stack
Call_On_Stack:
  .cfi_startproc
  daddiu $sp, $sp, -16
  .cfi_def_cfa_offset 16
  sd $ra, 8($sp)
  sd $s0, 0($sp)
  .cfi_offset 31, -8
  .cfi_offset 16, -16
  move $s0, $sp
  .cfi_def_cfa_register 16
  move $sp, $a2
  move $t9, $a0
  jalr $t9
  move $a0, $a1
  move $sp, $s0
  .cfi_def_cfa_register 29
  ld $ra, 8($sp)
  ld $s0, 0($sp)
  daddiu $sp, $sp, 16
  .cfi_def_cfa_offset 0
  .cfi_restore 31
  .cfi_restore 16
  jr $ra
  nop
  .cfi_endproc
  .end Call_On_Stack
  .size Call_On_Stack, .-Call_On_Stack
  .set pop
)");
