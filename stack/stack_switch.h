// Switching the running thread to another stack: the one piece of the
// program stack that is written for each processor
// (stack/arch/<processor>/stack_switch.cpp, chosen by the build).
#pragma once

// Calls entry(argument) with the stack pointer set at top, the new stack's
// origin, an address aligned to 16 bytes where the new stack begins (just
// above it where the stack grows down, just below it where it grows up), or
// a little way into the stack where the calling convention keeps an area
// for the callee there: the register save area on s390x, the minimum frame
// on PowerPC, the frame marker on hppa. It returns on the old stack when
// entry returns. The frames on both stacks carry unwind information, so
// a debugger or an exception sees one call chain.
extern "C" void Call_On_Stack(void (*entry)(void*), void* argument, void* top);
