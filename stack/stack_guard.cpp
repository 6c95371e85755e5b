#include "stack/stack_guard.h"

#include <algorithm>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "stack/stack_layout.h"

namespace stack {

namespace {

constexpr std::size_t Smallest_Memory_Step = Largest_Page_Size;

// How far above the first stretch's lower end the guard first looks. The
// frames of that look, the memory's reading among them, then lie within the
// first stretch: nothing below it is touched before the memory has been
// read, and huge pages, where the reading allows them, begin there whole.
constexpr std::size_t First_Look_Margin = 32 * KiB;

static_assert(First_Look_Margin < Stack_Commit_Stretch, "the first look lies within the first stretch");

// What the memory has said in the recursion under way.
struct Memory_Readings {
  bool asks = false;       // is asked again at the next step
  bool first = true;       // the next ask is the recursion's first
  bool unlimited = false;  // the last answer: nothing limits the stack
  // How far down the memory backs the stack, by the last reading that
  // told: what the recursion commits after a reading comes out of it. 0
  // while nothing has been read that bounds the stack.
  std::uintptr_t floor = 0;
  // The last reading of bytes, and the limit when it was made.
  bool has_last = false;
  std::size_t last_bytes = 0;
  std::uintptr_t last_limit = 0;
  // The processes seen filling the group, this one among them.
  std::size_t sharers = 1;
  // The last reading backed all of the stack left; a second in a row stops
  // the asking.
  bool covered_once = false;
};

// The stack as given, in the platform's addresses.
Guarded_Stack guarded;

// The guard counts as if the stack grew down. The addresses of a stack
// that grows up are negated: the stack then grows down, whole pages stay
// whole pages, and a bound between bytes stays one.
bool turned = Stack_Grows_Up;
std::uintptr_t Turned(std::uintptr_t address) { return turned ? 0 - address : address; }

// The stack and its limit in the guard's orientation.
std::uintptr_t lowest = 0;             // the far end
std::uintptr_t room_limit = 0;         // Stack_Room_Limit
std::uintptr_t reserve_top = 0;        // the error path's reserve lies below
std::uintptr_t first_stretch_low = 0;  // the guard looks ahead below it
std::uintptr_t first_look = 0;         // the limit before a recursion goes deep
std::uintptr_t deepest_limit = 0;      // the lowest limit since the last start
Memory_Readings memory;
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
  memory = {};
  memory.asks = goes_deep && guarded.backable != nullptr;
  first_look = first_stretch_low + First_Look_Margin;
  Set_Limit(looks_ahead ? first_look : reserve_top);
  deepest_limit = room_limit;
  Recursion_Went_Deep = false;
}

void Use_Huge_Pages(bool huge) {
  if (guarded.huge_pages == nullptr || huge == huge_pages_on) return;
  huge_pages_on = huge;
  if (lowest >= room_limit) return;
  const Platform_Range beyond(lowest, room_limit);
  guarded.huge_pages(huge, beyond.low, beyond.high);
}

// The processes that the group's use shows filling it beside this one: what
// the memory left fell by since the last reading, beyond what this process
// committed meanwhile, in steps of this process's own.
void Count_Sharers(std::size_t bytes) {
  if (memory.has_last) {
    const std::size_t own = memory.last_limit - room_limit;
    const std::size_t expected = memory.last_bytes - std::min(memory.last_bytes, own);
    if (own > 0 && expected > bytes) {
      memory.sharers = std::max(memory.sharers, 1 + (expected - bytes) / own);
    }
  }
  memory.has_last = true;
  memory.last_bytes = bytes;
  memory.last_limit = room_limit;
}

// Asks the memory again, the stack pointer at `here`. An answer that cannot be known leaves
// the last reading standing, less what was committed since, and the asking
// goes on.
void Read_Memory(std::uintptr_t here) {
  const Backable reading = guarded.backable(memory.first);
  memory.first = false;
  memory.unlimited = reading.kind == Backable::Unlimited;
  if (reading.kind == Backable::Unlimited) {
    memory.asks = false;
    memory.floor = 0;
    Use_Huge_Pages(true);
  } else if (reading.kind == Backable::Bytes) {
    Count_Sharers(reading.bytes);
    memory.floor = here - std::min<std::uintptr_t>(here, reading.bytes);
  } else {
    memory.covered_once = false;
    Use_Huge_Pages(false);
  }
}

// The most that the next step for a recursion at `here` may commit: this
// process's share of the stack that the memory backs beyond the reserve.
std::size_t Memory_Step(std::uintptr_t here) {
  const std::size_t backed = here > memory.floor ? here - memory.floor : 0;
  const std::size_t divisor = std::max(Memory_Share_Divisor, 2 * memory.sharers);
  return backed > guarded.reserve ? (backed - guarded.reserve) / divisor : 0;
}

// Whether the next step commits the stack ahead: not while the memory has
// only said that it cannot be known, when the stack is left to grow as the
// recursion reaches it.
bool Commits_Ahead() {
  return guarded.backable == nullptr || memory.unlimited || memory.floor != 0;
}

// Huge pages take a fraction of the page-table work of small ones, but
// commit memory that the recursion may never reach: they back the stack
// only where nothing limits it, or two readings in a row (the second shows
// who else fills the group) back all of the stack left with this process's
// share.
void Note_Coverage(bool covers) {
  if (covers && memory.covered_once) {
    memory.asks = false;
    Use_Huge_Pages(true);
    return;
  }
  memory.covered_once = covers;
  Use_Huge_Pages(false);
}

// The next limit below `limit`, for a recursion at `here`: a stretch
// further, no lower than the reserve and, where memory bounds the stack, no
// lower than this process's share of what the memory backs. 0 when the
// memory backs not even the smallest step.
std::uintptr_t Next_Limit(std::uintptr_t limit, std::uintptr_t here) {
  const std::uintptr_t from = std::min(limit, first_stretch_low);
  const std::uintptr_t next = from - reserve_top > Stack_Commit_Stretch ? from - Stack_Commit_Stretch
                                                                        : reserve_top;
  if (memory.asks) Read_Memory(here);
  if (memory.floor == 0) return next;
  const std::size_t step = Memory_Step(here);
  if (step < Smallest_Memory_Step) return 0;
  if (memory.asks) Note_Coverage(step >= here - lowest);
  const std::uintptr_t bound = Largest_Page_Aligned_Up(here - step);
  return std::max(next, std::min(bound, limit - Smallest_Memory_Step));
}

// Where memory bounds the stack, the error path's frames below `next` are
// committed with the step.
std::uintptr_t Commit_Low(std::uintptr_t next) {
  if (memory.floor == 0) return next;
  return std::max(lowest, next - std::min(next, Error_Path_Frames));
}

}  // namespace

std::uintptr_t Stack_Room_Limit = Stack_Grows_Up ? UINTPTR_MAX : 0;
bool Recursion_Went_Deep = false;

void Set_Program_Stack(const Guarded_Stack& stack) {
  guarded = stack;
  turned = stack.grows_up;
  lowest = Turned(stack.deepest);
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
    if (guarded.commit != nullptr && Commits_Ahead()) Commit(Commit_Low(next), room_limit);
    Set_Limit(next);
  }
  deepest_limit = std::min(deepest_limit, room_limit);
  return true;
}

// Everything beyond the first stretch goes back, to the stack's deepest
// page: the frames beyond the deepest limit, and a huge page that the
// kernel filled around it, reach beyond what the guard committed.
void Recursion_Ended() {
  if (guarded.give_back != nullptr && deepest_limit < first_look) {
    const bool lazily = guarded.backable == nullptr || memory.unlimited;
    Give_Back(Largest_Page_Aligned_Up(lowest), first_stretch_low, lazily);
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
