#include "stack/stack_guard.h"

#include <algorithm>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "stack/stack_layout.h"

namespace stack {

namespace {

constexpr std::size_t Smallest_Memory_Step = Largest_Page_Size;

Guarded_Stack guarded;
std::uintptr_t reserve_top = 0;        // the error path's reserve lies below
std::uintptr_t first_stretch_low = 0;  // the guard looks ahead below it
std::uintptr_t deepest_limit = 0;      // the lowest limit since the last start
bool asks_memory = false;              // until it says that nothing limits it
// How far down the memory backs the stack, by its last reading: what the
// recursion commits after a reading comes out of it. 0 while nothing has
// been read that bounds the stack.
std::uintptr_t memory_floor = 0;

// An address rounded up to a whole number of the largest pages: a start
// that any page size of the targets can commit or give back from.
std::uintptr_t Largest_Page_Aligned_Up(std::uintptr_t address) {
  return (address + Largest_Page_Size - 1) / Largest_Page_Size * Largest_Page_Size;
}

// The guard as it stands before a recursion goes deep.
void Start_Afresh() {
  reserve_top = guarded.lowest + guarded.reserve;
  // A stack whose first stretch reaches the reserve is all checked at once.
  const bool goes_deep = first_stretch_low > reserve_top;
  const bool looks_ahead = goes_deep && (guarded.commit != nullptr ||
                                         guarded.give_back != nullptr ||
                                         guarded.backable != nullptr);
  asks_memory = goes_deep && guarded.backable != nullptr;
  memory_floor = 0;
  Stack_Room_Limit = looks_ahead ? first_stretch_low : reserve_top;
  deepest_limit = Stack_Room_Limit;
  Recursion_Went_Deep = false;
}

// Asks the memory again at `here`. Only an answer that nothing limits the
// stack stops the asking; one that cannot be told now leaves the last
// reading standing, less what was committed since, until the next step.
void Read_Memory(std::uintptr_t here) {
  const Backable reading = guarded.backable(here);
  if (reading.kind == Backable::Unlimited) {
    asks_memory = false;
    memory_floor = 0;
  } else if (reading.kind == Backable::Bytes) {
    memory_floor = here - std::min<std::uintptr_t>(here, reading.bytes);
  }
}

// The most that the next step for a recursion at `here` may commit: this
// process's part of the stack that the memory backs beyond the reserve.
std::size_t Memory_Step(std::uintptr_t here) {
  const std::size_t backed = here > memory_floor ? here - memory_floor : 0;
  return backed > guarded.reserve ? (backed - guarded.reserve) / Memory_Share_Divisor : 0;
}

// The next limit below `limit`, for a recursion at `here`: a stretch
// further, no lower than the reserve and, where memory bounds the stack, no
// lower than this process's part of what the memory backs. 0 when the
// memory backs not even the smallest step.
std::uintptr_t Next_Limit(std::uintptr_t limit, std::uintptr_t here) {
  std::uintptr_t next = limit - reserve_top > Stack_Commit_Stretch ? limit - Stack_Commit_Stretch
                                                                   : reserve_top;
  if (asks_memory) Read_Memory(here);
  if (memory_floor == 0) return next;
  const std::size_t step = Memory_Step(here);
  if (step < Smallest_Memory_Step) return 0;
  // This process's part covers all of the stack that is left: the memory
  // need not be asked again in this recursion.
  if (step >= here - guarded.lowest) asks_memory = false;
  const std::uintptr_t bound = Largest_Page_Aligned_Up(here - step);
  return std::max(next, std::min(bound, limit - Smallest_Memory_Step));
}

}  // namespace

std::uintptr_t Stack_Room_Limit = 0;
bool Recursion_Went_Deep = false;

void Set_Program_Stack(const Guarded_Stack& stack) {
  guarded = stack;
  first_stretch_low = stack.top > Stack_Commit_Stretch ? stack.top - Stack_Commit_Stretch : 0;
  Start_Afresh();
}

void Forget_Program_Stack() { Set_Program_Stack(Guarded_Stack{}); }

bool Is_Stack_Guard_Address(std::uintptr_t address) {
  return address >= guarded.overrun_low && address < guarded.overrun_high;
}

bool Make_Stack_Room() {
  const std::uintptr_t here = Current_Stack_Pointer();
  Recursion_Went_Deep = true;
  while (here < Stack_Room_Limit) {
    if (Stack_Room_Limit <= reserve_top) return false;
    const std::uintptr_t next = Next_Limit(Stack_Room_Limit, here);
    if (next == 0) return false;
    if (guarded.commit != nullptr) guarded.commit(next, Stack_Room_Limit);
    Stack_Room_Limit = next;
  }
  deepest_limit = std::min(deepest_limit, Stack_Room_Limit);
  return true;
}

// Everything below the first stretch goes back, down to the stack's lowest
// page: the frames below the deepest limit, and a huge page that the
// kernel filled around it, reach below what the guard committed.
void Recursion_Ended() {
  if (guarded.give_back != nullptr && deepest_limit < first_stretch_low) {
    guarded.give_back(Largest_Page_Aligned_Up(guarded.lowest), first_stretch_low);
  }
  Start_Afresh();
}

void Forget_Frames_Below_Here() {
#if defined(__SANITIZE_ADDRESS__)
  const std::uintptr_t here = Current_Stack_Pointer();
  if (guarded.lowest != 0 && here > guarded.lowest) {
    __asan_unpoison_memory_region(reinterpret_cast<void*>(guarded.lowest), here - guarded.lowest);
  }
#endif
}

}  // namespace stack
