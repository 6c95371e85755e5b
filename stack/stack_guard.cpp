#include "stack/stack_guard.h"

#include <algorithm>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "errors/fault_table.h"
#include "errors/raise.h"
#include "stack/stack_layout.h"

namespace errors {

namespace {
Guarded_Stack guarded;
std::uintptr_t reserve_top = 0;  // the error path's reserve lies below
bool memory_floor_due = false;   // looked at on the first deep call
}  // namespace

std::uintptr_t Stack_Room_Limit = 0;

void Set_Program_Stack(const Guarded_Stack& stack) {
  guarded = stack;
  reserve_top = stack.lowest + stack.reserve;
  const std::uintptr_t first_stretch_end =
      stack.top > Stack_Commit_Stretch ? stack.top - Stack_Commit_Stretch : 0;
  // A stack whose first stretch reaches the reserve is all checked at once.
  const bool goes_deep = first_stretch_end > reserve_top;
  memory_floor_due = goes_deep && stack.memory_floor != nullptr;
  const bool looks_ahead = goes_deep && (stack.commit != nullptr || stack.memory_floor != nullptr);
  Stack_Room_Limit = looks_ahead ? first_stretch_end : reserve_top;
}

void Forget_Program_Stack() { Set_Program_Stack(Guarded_Stack{}); }

bool Is_Stack_Guard_Address(std::uintptr_t address) {
  return address >= guarded.overrun_low && address < guarded.overrun_high;
}

namespace {

// The stack below `here` ends where the memory that can back it ends: the
// reserve moves up with it, so that the error path stays within that memory.
void Bound_By_Memory(std::uintptr_t here) {
  memory_floor_due = false;
  const std::uintptr_t floor = guarded.memory_floor(guarded.lowest, here);
  if (floor <= guarded.lowest) return;
  guarded.lowest = floor;
  reserve_top = floor + guarded.reserve;
  Stack_Room_Limit = std::max(Stack_Room_Limit, reserve_top);
}

}  // namespace

void Stack_Room_Reached() {
  const std::uintptr_t here = Current_Stack_Pointer();
  if (memory_floor_due) Bound_By_Memory(here);
  while (here < Stack_Room_Limit && Stack_Room_Limit > reserve_top) {
    const std::uintptr_t next = Stack_Room_Limit - reserve_top > Stack_Commit_Stretch
                                    ? Stack_Room_Limit - Stack_Commit_Stretch
                                    : reserve_top;
    if (guarded.commit != nullptr) guarded.commit(next, Stack_Room_Limit);
    Stack_Room_Limit = next;
  }
  if (here < Stack_Room_Limit) Raise_Stack_Overflow();
}

void Forget_Frames_Below_Here() {
#if defined(__SANITIZE_ADDRESS__)
  const std::uintptr_t here = Current_Stack_Pointer();
  if (guarded.lowest != 0 && here > guarded.lowest) {
    __asan_unpoison_memory_region(reinterpret_cast<void*>(guarded.lowest), here - guarded.lowest);
  }
#endif
}

// The occurrence is the fault handler's for a stack overflow; the raise is an
// ordinary one, on the program stack.
void Raise_Stack_Overflow() {
  const Fault_Outcome outcome = Classify_Fault(Fault_Code::Stack_Overflow);
  Raise_Exception(outcome.kind, outcome.message);
}

}  // namespace errors
