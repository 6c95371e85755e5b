// A nested call of a deep recursion, with the stack guard's check in front:
// when the guard finds the stack exhausted, STORAGE_ERROR
// "EXCEPTION_STACK_OVERFLOW" is raised, exactly as the fault handler would
// raise it for a real overflow, while the reserve leaves the clean-up and
// the report room to run.
#pragma once

#include "stack/stack_guard.h"

namespace errors {

[[noreturn]] void Raise_Stack_Overflow();

// The slow path of Call_With_Stack_Room, out of line.
template <auto Function, typename... Arguments>
[[gnu::noinline]] auto Call_After_Stack_Room_Reached(Arguments... arguments) {
  if (!stack::Make_Stack_Room()) Raise_Stack_Overflow();
  return Function(arguments...);
}

// Makes a nested call of a deep recursion, Function(arguments...): when the
// stack pointer has passed stack::Stack_Room_Limit, the guard looks first
// (committing, or finding the stack exhausted). Both paths make the same
// direct call with the same arguments, so the check costs the recursion no
// stack of its own: nothing needs saving around it.
template <auto Function, typename... Arguments>
inline auto Call_With_Stack_Room(Arguments... arguments) {
  if (stack::Is_Past_Stack_Room_Limit(stack::Current_Stack_Pointer())) [[unlikely]] {
    return Call_After_Stack_Room_Reached<Function>(arguments...);
  }
  return Function(arguments...);
}

}  // namespace errors
