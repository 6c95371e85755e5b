// The stack switch on Alpha (entry, argument and top arrive in $16, $17 and
// $18; the return address in $26). $9 keeps the old stack while entry runs
// on the new one. entry is called through $27, which the ABI has hold the
// address of the procedure it enters (entry derives its global pointer from
// it), and may leave another global pointer in $29: the caller's is kept in
// this function's frame and given back, so that the function needs none of
// its own and its caller finds its own as it left it. Nothing of the new
// stack is the caller's: entry starts at the top.
#include "stack/stack_switch.h"

asm(R"(
  .text
  .align 4
  .globl Call_On_Stack
  .hidden Call_On_Stack
  .type Call_On_Stack, @function
Call_On_Stack:
  .cfi_startproc
  lda $30, -32($30)
  .cfi_def_cfa_offset 32
  stq $26, 0($30)
  stq $9, 8($30)
  stq $29, 16($30)
  .cfi_offset 26, -32
  .cfi_offset 9, -24
  .cfi_offset 29, -16
  mov $30, $9
  .cfi_def_cfa_register 9
  mov $18, $30
  mov $16, $27
  mov $17, $16
  jsr $26, ($27), 0
  mov $9, $30
  .cfi_def_cfa_register 30
  ldq $26, 0($30)
  ldq $9, 8($30)
  ldq $29, 16($30)
  lda $30, 32($30)
  .cfi_def_cfa_offset 0
  .cfi_restore 26
  .cfi_restore 9
  .cfi_restore 29
  ret $31, ($26), 1
  .cfi_endproc
  .size Call_On_Stack, .-Call_On_Stack
)");
