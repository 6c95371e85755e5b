// Stack exhaustion caught before it faults. Deep recursion makes each
// nested call through Call_With_Stack_Room; when the stack pointer has come
// within the reserve kept at the bottom of the program stack, the check
// raises STORAGE_ERROR "EXCEPTION_STACK_OVERFLOW" exactly as the fault
// handler would for a real overflow, and the reserve leaves the clean-up and
// the report room to run.
//
// On the way down the same check commits the stack a stretch at a time
// ahead of the recursion, where the platform can: one call for a stretch
// costs far less than a page fault for each of its pages.
#pragma once

#include <cstdint>

#include "errors/stack_pointer.h"

namespace errors {

// Lowest stack address that a nested call may start from before the guard
// looks again; 0 while no program stack has been set up, which turns the
// check off.
extern std::uintptr_t Stack_Room_Limit;

// Commits the stack's pages in [low, high) ahead of use.
using Stack_Commit = void (*)(std::uintptr_t low, std::uintptr_t high);

// Records the stack the program runs on: its lowest usable address and the
// reserve kept above it for the error path; below `lowest` lies the
// inaccessible guard (Stack_Guard_Size). With a commit function, the stack
// below `commit_below` is committed ahead of use, Stack_Commit_Stretch at a
// time. Set_Program_Stack(0, 0) forgets the stack.
void Set_Program_Stack(std::uintptr_t lowest, std::uintptr_t reserve,
                       std::uintptr_t commit_below = 0, Stack_Commit commit = nullptr);

// Whether a faulting data address lies in the program stack's reserve or
// the guard below it: a recursion that ran past the check.
bool Is_Stack_Guard_Address(std::uintptr_t address);

[[noreturn]] void Raise_Stack_Overflow();

// What Call_With_Stack_Room does first when the stack pointer has passed
// Stack_Room_Limit: commits the next stretch and moves the limit down, or,
// at the reserve, raises STORAGE_ERROR "EXCEPTION_STACK_OVERFLOW".
void Stack_Room_Reached();

// Tells the address sanitizer, in a sanitized build, that the program
// stack's frames below the caller's are gone: a raise from the fault
// handler has unwound them. A throw from the program stack itself tells it
// that on its own; one that starts on the fault handler's stack cannot.
void Forget_Frames_Below_Here();

// The slow path of Call_With_Stack_Room, out of line.
template <auto Function, typename... Arguments>
[[gnu::noinline]] auto Call_After_Stack_Room_Reached(Arguments... arguments) {
  Stack_Room_Reached();
  return Function(arguments...);
}

// Makes a nested call of a deep recursion, Function(arguments...): when the
// stack pointer has passed Stack_Room_Limit, the guard looks first
// (committing or raising). Both paths make the same direct call with the
// same arguments, so the check costs the recursion no stack of its own:
// nothing needs saving around it.
template <auto Function, typename... Arguments>
inline auto Call_With_Stack_Room(Arguments... arguments) {
  if (Current_Stack_Pointer() < Stack_Room_Limit) [[unlikely]] {
    return Call_After_Stack_Room_Reached<Function>(arguments...);
  }
  return Function(arguments...);
}

}  // namespace errors
