// Stack exhaustion caught before it faults. Deep recursion makes each
// nested call through Call_With_Stack_Room; when the stack pointer has come
// within the reserve kept at the bottom of the program stack, the check
// raises STORAGE_ERROR "EXCEPTION_STACK_OVERFLOW" exactly as the fault
// handler would for a real overflow, and the reserve leaves the clean-up and
// the report room to run.
//
// On the way down the same check commits the stack a stretch at a time
// ahead of the recursion, where the platform can: one call for a stretch
// costs far less than a page fault for each of its pages. And the first
// time a recursion goes deep, it asks how much memory the process may still
// take: a stack that the memory cannot back ends there, with the report,
// instead of the process being killed for the memory it took.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stack/stack_pointer.h"

namespace errors {

// Lowest stack address that a nested call may start from before the guard
// looks again; 0 while no program stack has been set up, which turns the
// check off.
extern std::uintptr_t Stack_Room_Limit;

// Commits the stack's pages in [low, high) ahead of use.
using Stack_Commit = void (*)(std::uintptr_t low, std::uintptr_t high);

// The lowest address down to which the stack between `lowest` and `here`
// may be committed with the memory the process may still take; 0 when
// nothing limits it, or nothing can be known of it.
using Memory_Floor = std::uintptr_t (*)(std::uintptr_t lowest, std::uintptr_t here);

// The stack the program runs on, as the guard sees it.
struct Guarded_Stack {
  std::uintptr_t lowest = 0;  // the lowest address the program may use
  std::uintptr_t top = 0;     // the address the stack grows down from
  std::size_t reserve = 0;    // kept above `lowest` for the error path
  // Where a fault means that the stack ran out: an inaccessible guard below
  // `lowest`, or stack that the system refused to grow into.
  std::uintptr_t overrun_low = 0;
  std::uintptr_t overrun_high = 0;
  // Where the platform can commit the stack ahead of use; else null.
  Stack_Commit commit = nullptr;
  // Where the platform can tell what memory the process may still take.
  Memory_Floor memory_floor = nullptr;
};

// Guards the stack the program runs on from now on. The first stretch below
// the top (Stack_Commit_Stretch) is used unchecked, as every ordinary run
// stays there; below it the guard commits stretch by stretch and looks once
// at the memory floor.
void Set_Program_Stack(const Guarded_Stack& stack);

// Forgets the stack: the check is off.
void Forget_Program_Stack();

// Whether a faulting data address means that the program stack ran out: a
// recursion that ran past the check, or a stack the system would not grow.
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
