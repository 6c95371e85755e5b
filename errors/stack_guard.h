// Stack exhaustion caught before it faults. Deep recursion calls
// Check_Stack_Room before each nested call; when the stack pointer has come
// within the reserve kept at the bottom of the program stack, the check
// raises STORAGE_ERROR "EXCEPTION_STACK_OVERFLOW" exactly as the fault
// handler would for a real overflow, and the reserve leaves the clean-up and
// the report room to run.
#pragma once

#include <cstdint>

#include "errors/stack_pointer.h"

namespace errors {

// Lowest stack address that a nested call may still start from; 0 while no
// program stack has been set up, which turns the check off.
extern std::uintptr_t Stack_Room_Limit;

// Records the stack the program runs on: its lowest usable address and the
// reserve kept above it for the error path. Below `lowest` lies the
// inaccessible guard (Stack_Guard_Size). Set_Program_Stack(0, 0) forgets it.
void Set_Program_Stack(std::uintptr_t lowest, std::uintptr_t reserve);

// Whether a faulting data address lies in the program stack's reserve or
// the guard below it: a recursion that ran past the check.
bool Is_Stack_Guard_Address(std::uintptr_t address);

[[noreturn]] void Raise_Stack_Overflow();

// Tells the address sanitizer, in a sanitized build, that the program
// stack's frames below the caller's are gone: a raise from the fault
// handler has unwound them. A throw from the program stack itself tells it
// that on its own; one that starts on the fault handler's stack cannot.
void Forget_Frames_Below_Here();

inline void Check_Stack_Room() {
  if (Current_Stack_Pointer() < Stack_Room_Limit) [[unlikely]] {
    Raise_Stack_Overflow();
  }
}

}  // namespace errors
