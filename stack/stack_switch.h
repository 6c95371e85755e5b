// Switching the running thread to another stack: the one piece of the
// program stack that is written for each processor
// (stack/arch/<processor>/stack_switch.cpp, chosen by the build).
#pragma once

// Calls entry(argument) with the stack pointer set at or below top, an
// address aligned to 16 bytes just above the new stack (below it where the
// calling convention keeps an area for the callee: the register save area
// on s390x, the minimum frame on PowerPC), and returns on the old stack
// when entry returns. The frames on both stacks carry unwind information, so
// a debugger or an exception sees one call chain.
extern "C" void Call_On_Stack(void (*entry)(void*), void* argument, void* top);
