#include "stack/stack_guard.h"

#include <algorithm>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "stack/memory_policy.h"
#include "stack/stack_layout.h"

namespace stack {

namespace {

constexpr std::size_t Smallest_Memory_Step = Largest_Page_Size;

// How far above the first stretch's lower end the guard first looks. The
// frames of that look, the memory's reading among them, then lie within the
// first stretch: nothing below it is touched before the memory has been
// read. Where the platform lined the first stretch's end up with a huge
// page (a mapping with room for it, on a kernel whose huge pages are 2 MiB
// or a divisor of that), huge pages that the reading allows begin there
// whole; elsewhere the first of them begins at the next boundary.
constexpr std::size_t First_Look_Margin = 32 * KiB;

static_assert(First_Look_Margin < Stack_Commit_Stretch, "the first look lies within the first stretch");

// The stack as given, in the platform's addresses.
Guarded_Stack guarded;

// The guard counts as if the stack grew down. The addresses of a stack
// that grows up are negated: the stack then grows down, whole pages stay
// whole pages, and a bound between bytes stays one.
bool turned = Stack_Grows_Up;
std::uintptr_t Turned(std::uintptr_t address) { return turned ? 0 - address : address; }

// The stack and its limit in the guard's orientation.
std::uintptr_t lowest = 0;             // the far end
std::uintptr_t top = 0;                // the origin
std::uintptr_t room_limit = 0;         // Stack_Room_Limit
std::uintptr_t reserve_top = 0;        // the error path's reserve lies below
std::uintptr_t first_stretch_low = 0;  // the guard looks ahead below it
std::uintptr_t first_look = 0;         // the limit before a recursion goes deep
std::uintptr_t deepest_limit = 0;      // the lowest limit since the last start
// How deep this process's stack reached, committed or touched, when the
// memory was last asked: what it took since counts as its own.
std::uintptr_t reach_at_ask = 0;
std::uintptr_t committed_low = 0;  // the lowest address committed ahead
// The memory's rules for a stack whose error path keeps `reserve`.
constexpr Memory_Policy Policy_For(std::size_t reserve) {
  return Memory_Policy(
      {.reserve = reserve, .smallest_step = Smallest_Memory_Step, .share_divisor = Memory_Share_Divisor});
}
Memory_Policy memory = Policy_For(0);
bool huge_pages_on = false;  // as the platform was last told; outlives a recursion

std::uintptr_t Here() { return Turned(Current_Stack_Pointer()); }

// The limit, told to the check in the platform's addresses: the check is
// off, whichever the direction, while there is no stack.
void Set_Limit(std::uintptr_t limit) {
  room_limit = limit;
  Stack_Room_Limit = limit != 0 ? Turned(limit) : turned ? UINTPTR_MAX : 0;
}

// A range [low, high) of the guard's, in the platform's addresses.
struct Platform_Range {
  std::uintptr_t low, high;
  Platform_Range(std::uintptr_t from, std::uintptr_t to)
      : low(turned ? Turned(to) : from), high(turned ? Turned(from) : to) {}
};

void Commit(std::uintptr_t low, std::uintptr_t high) {
  const Platform_Range range(low, high);
  guarded.commit(range.low, range.high);
}

void Give_Back(std::uintptr_t low, std::uintptr_t high, bool lazily) {
  const Platform_Range range(low, high);
  guarded.give_back(range.low, range.high, lazily);
}

// An address rounded up to a whole number of the largest pages: a start
// that any page size of the targets can commit or give back from.
std::uintptr_t Largest_Page_Aligned_Up(std::uintptr_t address) {
  return (address + Largest_Page_Size - 1) / Largest_Page_Size * Largest_Page_Size;
}

// The guard as it stands before a recursion goes deep.
void Start_Afresh() {
  reserve_top = lowest + guarded.reserve;
  // A stack whose first stretch reaches the reserve is all checked at once.
  const bool goes_deep = first_stretch_low > reserve_top;
  const bool looks_ahead = goes_deep && (guarded.commit != nullptr ||
                                         guarded.give_back != nullptr ||
                                         guarded.backable != nullptr);
  memory = Policy_For(guarded.reserve);
  memory.Start(goes_deep && guarded.backable != nullptr);
  first_look = first_stretch_low + First_Look_Margin;
  Set_Limit(looks_ahead ? first_look : reserve_top);
  deepest_limit = room_limit;
  reach_at_ask = room_limit;
  committed_low = room_limit;
  Recursion_Went_Deep = false;
}

void Use_Huge_Pages(bool huge) {
  if (guarded.huge_pages == nullptr || huge == huge_pages_on) return;
  huge_pages_on = huge;
  if (lowest >= room_limit) return;
  const Platform_Range beyond(lowest, room_limit);
  guarded.huge_pages(huge, beyond.low, beyond.high);
}

// How deep the stack is at `here`, from its origin: what the policy counts.
std::uint64_t Depth(std::uintptr_t here) { return top - std::min(top, here); }

// Asks the memory again, the stack pointer at `here`, and tells the policy
// how much deeper this process reaches than at the last ask, by its limit
// and what it committed: its own growth, which the memory left fell by as
// well.
void Read_Memory(std::uintptr_t here) {
  const Memory_Answer answer = guarded.backable(memory.First_Ask());
  const std::uintptr_t reach = std::min(room_limit, committed_low);
  memory.Take(answer, Depth(here), reach_at_ask - std::min(reach_at_ask, reach));
  reach_at_ask = reach;
}

// The next limit below `limit`, for a recursion at `here`: a stretch
// further, no lower than the reserve and, where memory bounds the stack, no
// lower than the policy's step. 0 where the memory backs not even the
// smallest step.
std::uintptr_t Next_Limit(std::uintptr_t limit, std::uintptr_t here) {
  const std::uintptr_t from = std::min(limit, first_stretch_low);
  const std::uintptr_t next = from - reserve_top > Stack_Commit_Stretch ? from - Stack_Commit_Stretch
                                                                        : reserve_top;
  if (memory.Asks()) Read_Memory(here);
  const Memory_Policy::Step step = memory.Next_Step(Depth(here), here - lowest);
  if (guarded.backable != nullptr) Use_Huge_Pages(memory.Huge_Pages());
  switch (step.kind) {
    case Memory_Policy::Step::Unbounded:
      return next;
    case Memory_Policy::Step::Exhausted:
      return 0;
    case Memory_Policy::Step::Bounded:
      break;
  }
  const std::uintptr_t bound =
      Largest_Page_Aligned_Up(here - std::min<std::uintptr_t>(here, step.bytes));
  return std::max(next, std::min(bound, limit - Smallest_Memory_Step));
}

// Where memory bounds the stack, the error path's frames below `next` are
// committed with the step.
std::uintptr_t Commit_Low(std::uintptr_t next) {
  if (!memory.Bounds()) return next;
  return std::max(lowest, next - std::min(next, Error_Path_Frames));
}

}  // namespace

std::uintptr_t Stack_Room_Limit = Stack_Grows_Up ? UINTPTR_MAX : 0;
bool Recursion_Went_Deep = false;

void Set_Program_Stack(const Guarded_Stack& stack) {
  guarded = stack;
  turned = stack.grows_up;
  lowest = Turned(stack.deepest);
  top = Turned(stack.origin);
  first_stretch_low = First_Stretch_Low(Turned(stack.origin));
  huge_pages_on = false;
  Start_Afresh();
}

void Forget_Program_Stack() { Set_Program_Stack(Guarded_Stack{}); }

bool Is_Stack_Guard_Address(std::uintptr_t address) {
  return address >= guarded.overrun_low && address < guarded.overrun_high;
}

bool Make_Stack_Room() {
  const std::uintptr_t here = Here();
  Recursion_Went_Deep = true;
  while (here < room_limit) {
    if (room_limit <= reserve_top) return false;
    const std::uintptr_t next = Next_Limit(room_limit, here);
    if (next == 0) return false;
    if (guarded.commit != nullptr && (guarded.backable == nullptr || memory.Commits_Ahead())) {
      const std::uintptr_t low = Commit_Low(next);
      Commit(low, room_limit);
      committed_low = std::min(committed_low, low);
    }
    Set_Limit(next);
  }
  deepest_limit = std::min(deepest_limit, room_limit);
  return true;
}

// Everything beyond the first stretch goes back, to the stack's far end:
// the frames beyond the deepest limit, and a huge page that the kernel
// filled around it, reach beyond what the guard committed. The platform
// gives back the whole pages of the range.
void Recursion_Ended() {
  if (guarded.give_back != nullptr && deepest_limit < first_look) {
    const bool lazily = guarded.backable == nullptr || memory.Gives_Back_Lazily();
    Give_Back(lowest, first_stretch_low, lazily);
  }
  Start_Afresh();
}

void Forget_Frames_Below_Here() {
#if defined(__SANITIZE_ADDRESS__)
  const std::uintptr_t here = Here();
  if (lowest == 0 || here <= lowest) return;
  const Platform_Range gone(lowest, here);
  __asan_unpoison_memory_region(reinterpret_cast<void*>(gone.low), gone.high - gone.low);
#endif
}

}  // namespace stack
