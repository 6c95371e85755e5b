/*
 * Keeps the limit that deep calls compare their stack pointer with. Set_Program_Stack places it,
 * and Stack_Room_Reached lowers it as stretches are committed, down to the top of the reserve,
 * where it raises instead. The bounds are globals, so they describe one stack at a time.
 */
#include "errors/stack_guard.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "errors/fault_table.h"
#include "errors/raise.h"
#include "errors/stack_layout.h"

namespace errors {

namespace {
std::uintptr_t stack_lowest = 0;
std::uintptr_t reserve_top = 0;  // the error path's reserve lies below
Stack_Commit stack_commit = nullptr;
}  // namespace

std::uintptr_t Stack_Room_Limit = 0;

void Set_Program_Stack(std::uintptr_t lowest, std::uintptr_t reserve, std::uintptr_t commit_below,
                       Stack_Commit commit) {
  stack_lowest = lowest;
  reserve_top = lowest + reserve;
  stack_commit = commit;
  const bool commits = commit != nullptr && commit_below > reserve_top;
  // A limit above reserve_top implies a commit function, so Stack_Room_Reached can call it
  // unchecked.
  Stack_Room_Limit = commits ? commit_below : reserve_top;
}

bool Is_Stack_Guard_Address(std::uintptr_t address) {
  // Adding to the address, not subtracting from stack_lowest, avoids wrapping below zero.
  return stack_lowest != 0 && address < reserve_top && address + Stack_Guard_Size >= stack_lowest;
}

void Stack_Room_Reached() {
  const std::uintptr_t here = Current_Stack_Pointer();
  // A large frame can skip several stretches at once, hence the loop; the last stretch is
  // shortened to end exactly at reserve_top.
  while (here < Stack_Room_Limit && Stack_Room_Limit > reserve_top) {
    const std::uintptr_t next = Stack_Room_Limit - reserve_top > Stack_Commit_Stretch
                                    ? Stack_Room_Limit - Stack_Commit_Stretch
                                    : reserve_top;
    stack_commit(next, Stack_Room_Limit);
    Stack_Room_Limit = next;
  }
  if (here < Stack_Room_Limit) Raise_Stack_Overflow();
}

void Forget_Frames_Below_Here() {
#if defined(__SANITIZE_ADDRESS__)
  const std::uintptr_t here = Current_Stack_Pointer();
  // Frames from here up are still live and keep their poisoning.
  if (stack_lowest != 0 && here > stack_lowest) {
    __asan_unpoison_memory_region(reinterpret_cast<void*>(stack_lowest), here - stack_lowest);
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
