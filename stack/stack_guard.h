// Stack exhaustion found before it faults. Deep recursion makes each nested
// call through errors::Call_With_Stack_Room, which looks at Stack_Room_Limit
// first; when the stack pointer has passed it, Make_Stack_Room commits the
// next stretch ahead of the recursion and moves the limit deeper, or tells
// that only the reserve kept at the far end for the error path is left: the
// stack is exhausted, and the caller raises.
//
// The guard counts in one orientation, as if the stack grew down, and turns
// a stack that grows up (Stack_Grows_Up, the processor's) over at its edges:
// the stack it is given, the stack pointer it reads, the limit it sets and
// the ranges it hands the platform. "Deeper" is the way the stack grows.
//
// Where the platform can tell how much memory the process may still take
// (a memory control group's limit), the guard asks as the recursion goes
// deeper, so that the stack ends, with the report, where that memory ends;
// memory_policy.h holds the rules, in bytes. When a recursion that went
// deep has returned, the stack beyond the first stretch is given back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stack/memory_answer.h"
#include "stack/stack_pointer.h"

namespace stack {

// The deepest stack address that a nested call may start from before the
// guard looks again; while no program stack has been set up, the address
// that no stack pointer passes (0 on a stack that grows down, the highest
// on one that grows up), which turns the check off.
extern std::uintptr_t Stack_Room_Limit;

// Whether a stack pointer has passed Stack_Room_Limit: one comparison, the
// processor's way.
inline bool Is_Past_Stack_Room_Limit(std::uintptr_t pointer) {
  if constexpr (Stack_Grows_Up) {
    return pointer > Stack_Room_Limit;
  } else {
    return pointer < Stack_Room_Limit;
  }
}

// Commits the stack's pages in [low, high) ahead of use.
using Commit_Pages = void (*)(std::uintptr_t low, std::uintptr_t high);

// Gives the stack's pages in [low, high) back to the system once nothing
// uses them (the whole pages among them: the bounds need not lie on one):
// `lazily` where the memory the process may take has room to spare
// (memory_policy.h), so that the kernel takes them only when it needs
// them; else at once.
using Give_Back_Pages = void (*)(std::uintptr_t low, std::uintptr_t high, bool lazily);

// Lets huge pages back the stack's pages in [low, high), those beyond the
// limit, or takes them back.
using Choose_Huge_Pages = void (*)(bool huge, std::uintptr_t low, std::uintptr_t high);

// What the memory that the process may still take says of the stack beyond
// the stack pointer: how many more bytes of it the memory can back, with what
// the kernel needs beside them kept aside; or that nothing limits it; or that
// it cannot be known. `first` is the first ask of a recursion: the process
// may have been moved to another group since the last.
using Backable_Stack = Memory_Answer (*)(bool first);

// The stack the program runs on, as the guard sees it. `deepest` and
// `origin` are bounds between bytes: the program uses the bytes between
// them.
struct Guarded_Stack {
  std::uintptr_t deepest = 0;  // the far end: the lowest address the program
                               // may use, or past the highest where it grows up
  std::uintptr_t origin = 0;   // the address the stack grows from
  std::size_t reserve = 0;     // kept before `deepest` for the error path
  // Where a fault means that the stack ran out: an inaccessible guard
  // beyond `deepest`, or stack that the system refused to grow into.
  std::uintptr_t overrun_low = 0;
  std::uintptr_t overrun_high = 0;
  // What the platform can do, where it can; else null.
  Commit_Pages commit = nullptr;
  Give_Back_Pages give_back = nullptr;
  Backable_Stack backable = nullptr;
  Choose_Huge_Pages huge_pages = nullptr;
  // The processor's direction; the guard's tests turn it over.
  bool grows_up = Stack_Grows_Up;
};

// Guards the stack the program runs on from now on. The first stretch from
// the origin (Stack_Commit_Stretch) is used unchecked, as every ordinary run
// stays there; the guard first looks a little before its end, and beyond it
// commits stretch by stretch and asks how much of the stack the memory can
// back.
void Set_Program_Stack(const Guarded_Stack& stack);

// Forgets the stack: the check is off.
void Forget_Program_Stack();

// Whether a faulting data address means that the program stack ran out: a
// recursion that ran past the check, or a stack the system would not grow.
bool Is_Stack_Guard_Address(std::uintptr_t address);

// What a nested call does first when the stack pointer has passed
// Stack_Room_Limit: commits the stack ahead and moves the limit deeper, and
// returns true; false when only the error path's reserve is left beyond, or
// the memory the process may still take backs no more stack.
bool Make_Stack_Room();

// Whether a recursion has gone past the guard's first look since the last
// Recursion_Ended.
extern bool Recursion_Went_Deep;

// Gives back the stack beyond the first stretch, to the deepest page, and
// starts the next recursion afresh. Called once the recursion has returned.
void Recursion_Ended();

// Runs Function(arguments...), the top of a recursion, and gives back the
// stack beyond the first stretch once it returns.
template <auto Function, typename... Arguments>
auto Run_Recursion(Arguments... arguments) {
  const auto value = Function(arguments...);
  if (Recursion_Went_Deep) [[unlikely]]
    Recursion_Ended();
  return value;
}

// Tells the address sanitizer, in a sanitized build, that the program
// stack's frames deeper than the caller's are gone: a raise from the fault
// handler has unwound them. A throw from the program stack itself tells it
// that on its own; one that starts on the fault handler's stack cannot.
void Forget_Frames_Below_Here();

}  // namespace stack
