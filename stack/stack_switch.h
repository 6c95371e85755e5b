// Switching the running thread to another stack: the one piece of the
// program stack that is written for each processor (stack_switch_*.cpp,
// chosen by the build).
#pragma once

// Calls entry(argument) with the stack pointer set to top, an address
// aligned to 16 bytes just above the new stack, and returns on the old stack
// when entry returns. The frames on both stacks carry unwind information, so
// a debugger or an exception sees one call chain.
extern "C" void Call_On_Stack(void (*entry)(void*), void* argument, void* top);
