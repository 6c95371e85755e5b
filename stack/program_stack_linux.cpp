// The program stack on Linux: a mapping of its own, with a guard beyond its
// far end (below it where the stack grows down, above it where it grows
// up), to which the main thread switches for the whole run. Pages are
// committed only as the recursion reaches them, never more than the memory
// the process may still take can back, and given back once a deep
// recursion returns. Where the full size cannot be mapped, the program
// runs on whichever reaches deeper: the largest mapping that fits, or the
// stack the process was started with, as far as the kernel will grow it.
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "stack/huge_page_size.h"
#include "stack/memory_group/memory_group.h"
#include "stack/program_stack.h"
#include "stack/stack_guard.h"
#include "stack/stack_layout.h"
#include "stack/stack_switch.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace stack {

namespace {

// The inaccessible span directly beyond a mapped program stack's far end
// (rounded up to whole pages). A fault there is a recursion that ran past the guard: a
// stack overflow.
constexpr std::size_t Stack_Guard_Size = 64 * KiB;

// What the first stretch's far end is lined up with, where the address
// space has room: the huge page size of most kernels (2 MiB with 4 KiB
// pages), and a multiple of the others' that are small enough to serve.
constexpr std::size_t Huge_Page_Alignment = 2048 * KiB;

// The smallest mapped stack worth switching to when the address space has
// no room for the full size.
constexpr std::size_t Smallest_Program_Stack = 1024 * KiB;

// Where the stack is bounded by the memory the process may still take:
// what is kept aside for the kernel's own memory beside the stack (the
// report's writes among it); the stack's page tables come on top.
constexpr std::size_t Kernel_Memory_Allowance = 256 * KiB;

// Where the origin of the stack the process was started with cannot be found
// (no program file name among the start-up values), how far from the stack
// pointer toward it it is taken to lie: the stack limit is counted from there.
constexpr std::size_t Process_Stack_Origin_Margin = 64 * KiB;

static_assert(Error_Path_Reserve + Stack_Guard_Size < Program_Stack_Size / 4,
              "the error path's reserve must leave the recursion most of the program stack");
static_assert(Smallest_Program_Stack > 2 * Error_Path_Reserve,
              "the smallest program stack must leave the recursion room beside the reserve");

// The kernel's value (since Linux 5.14), for C libraries whose headers are
// older: an older kernel refuses it, and the pages are then faulted in as
// the recursion reaches them.
#if defined(MADV_POPULATE_WRITE)
constexpr int Populate_Write = MADV_POPULATE_WRITE;
#else
constexpr int Populate_Write = 23;
#endif

std::size_t Page_Size() { return static_cast<std::size_t>(getpagesize()); }

std::size_t Round_Up(std::size_t size, std::size_t unit) { return (size + unit - 1) / unit * unit; }

// A huge page as the kernel makes them, read the first time a recursion
// may use them; 0 where it makes none.
std::size_t Huge_Page_Size() {
  static const std::size_t size = Huge_Page_Size_In(Huge_Page_Size_File);
  return size > Page_Size() ? size : 0;
}

// A stack of `size` usable bytes from `low`, and its guard of `guard` bytes
// beyond its far end.
struct Stack_Mapping {
  std::uintptr_t low = 0;  // the usable stack's lowest byte
  std::size_t size = 0;
  std::size_t guard = 0;

  std::uintptr_t High() const { return low + size; }
  std::uintptr_t Origin() const { return Stack_Grows_Up ? low : High(); }
  std::uintptr_t Deepest() const { return Stack_Grows_Up ? High() : low; }
  std::uintptr_t Guard_Low() const { return Stack_Grows_Up ? High() : low - guard; }
  std::uintptr_t Guard_High() const { return Guard_Low() + guard; }
  // The whole mapping, the guard with the stack.
  std::uintptr_t Mapped_Low() const { return std::min(low, Guard_Low()); }
  std::size_t Mapped_Size() const { return size + guard; }
};

// The stack's memory group, and what its huge pages have come to.
Memory_Group memory_group;
// The kernel may make huge pages of the stack where the program asked it
// not to (it refused the advice): a huge page is then kept aside.
bool huge_pages_unrefused = false;

// The kernel makes no huge pages of the stack until a recursion's reading
// of the memory allows them (kernels before 6.7 with huge pages set to
// "always" would make them anywhere): every ordinary run then keeps small
// pages and so its small memory, and a deep one takes a huge page only
// where the memory can back it.
void Start_With_Small_Pages(const Stack_Mapping& stack) {
  void* const start = reinterpret_cast<void*>(stack.Mapped_Low());
  if (madvise(start, stack.Mapped_Size(), MADV_NOHUGEPAGE) != 0 && errno != EINVAL) {
    huge_pages_unrefused = true;
  }
}

// Where a stack of `size` with a guard of `guard` lies in a span of
// addresses from `first` that is `alignment` less a page larger than both:
// the first stretch's far end lies on `alignment`, as near the span's
// origin side as it can.
Stack_Mapping Place_Stack(std::uintptr_t first, std::size_t span, std::size_t size,
                          std::size_t guard, std::size_t alignment) {
  if constexpr (Stack_Grows_Up) {
    const std::uintptr_t stretch_end = Round_Up(first + Stack_Commit_Stretch, alignment);
    return {stretch_end - Stack_Commit_Stretch, size, guard};
  } else {
    const std::uintptr_t stretch_end = First_Stretch_Low(first + span) / alignment * alignment;
    return {stretch_end + Stack_Commit_Stretch - size, size, guard};
  }
}

// Maps `size` bytes of stack with an inaccessible guard beyond them. The
// first stretch's far end lies on `alignment` (a huge-page boundary, so
// that huge pages, where a recursion may use them, begin right beyond it
// and a recursion of a given depth always takes the same memory; or merely
// a page).
bool Map_Stack(std::size_t size, std::size_t alignment, Stack_Mapping& stack) {
  const std::size_t page = Page_Size();
  const std::size_t guard = Round_Up(Stack_Guard_Size, page);
  const std::size_t span = guard + size + alignment - page;
  void* start = mmap(nullptr, span, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (start == MAP_FAILED) return false;
  const auto first = reinterpret_cast<std::uintptr_t>(start);
  const Stack_Mapping placed = Place_Stack(first, span, size, guard, alignment);
  const std::uintptr_t low = placed.Mapped_Low();
  const std::uintptr_t high = low + placed.Mapped_Size();
  if (low > first) munmap(start, low - first);
  if (first + span > high) munmap(reinterpret_cast<void*>(high), first + span - high);
  if (mprotect(reinterpret_cast<void*>(placed.Guard_Low()), guard, PROT_NONE) != 0) {
    munmap(reinterpret_cast<void*>(low), placed.Mapped_Size());
    return false;
  }
  stack = placed;
  return true;
}

// A stack of `size`, lined up with the usual huge page where huge pages can
// serve it (no larger than a quarter of it), else, or where the address
// space has no room for the alignment's extra, on a page. The alignment is
// the size of most kernels' huge pages, not read from the kernel: a run that
// never goes deep reads no file.
bool Map_Stack_Of(std::size_t size, Stack_Mapping& stack) {
  size = Round_Up(size, Page_Size());
  if (Huge_Page_Alignment <= size / 4 && Map_Stack(size, Huge_Page_Alignment, stack)) return true;
  return Map_Stack(size, Page_Size(), stack);
}

// The largest stack of `size`, size / 2, ... down to Smallest_Program_Stack
// that the address space has room for, as long as it reaches deeper than
// `process_stack_room`, what the process's own stack would give.
bool Map_Largest_Stack(std::size_t size, std::size_t process_stack_room, Stack_Mapping& stack) {
  for (; size >= Smallest_Program_Stack && size > process_stack_room; size /= 2) {
    if (Map_Stack_Of(size, stack)) return true;
  }
  return false;
}

// How much stack `memory_left` can back, less what is kept aside: the
// kernel's allowance, the page tables for the stack, and `extra`.
std::size_t Backable_By(std::uint64_t memory_left, std::size_t extra) {
  const std::uint64_t page_tables = memory_left / (Page_Size() / sizeof(void*));
  const std::uint64_t kept = Kernel_Memory_Allowance + page_tables + extra;
  if (memory_left <= kept) return 0;
  const std::uint64_t backable = memory_left - kept;
  return backable < SIZE_MAX ? static_cast<std::size_t>(backable) : SIZE_MAX;
}

// What the memory group allows, as the guard counts it, with `extra` kept
// aside. The group is looked for afresh at the first ask of each deep
// recursion: the process may have been moved to another group since.
Backable Group_Backable(bool first, std::size_t extra) {
  const Group_Reading reading = memory_group.Read(first);
  switch (reading.kind) {
    case Group_Reading::Bytes:
      return {Backable::Bytes, Backable_By(reading.bytes, extra)};
    case Group_Reading::No_Limit:
      return {Backable::Unlimited};
    case Group_Reading::Cannot_Know:
      break;
  }
  return {Backable::Cannot_Know};
}

// The memory bound of the process's own stack, which grows a page at a time
// and so never has a huge page where it grows.
Backable Process_Stack_Backable(bool first) { return Group_Backable(first, 0); }

// The memory bound of a mapping: a huge page is kept aside where the kernel
// may make them against the program's advice.
Backable Mapping_Backable(bool first) {
  return Group_Backable(first, huge_pages_unrefused ? Huge_Page_Size() : 0);
}

// Lets the kernel make huge pages of the mapping in [low, high), on whole
// huge pages, or tells it to make no more there. Where it will not have
// the latter (for a reason other than that it makes none), a huge page is
// kept aside from then on.
void Choose_Mapping_Pages(bool huge, std::uintptr_t low, std::uintptr_t high) {
  if (high <= low) return;
  if (!huge) {
    if (madvise(reinterpret_cast<void*>(low), high - low, MADV_NOHUGEPAGE) != 0 &&
        errno != EINVAL) {
      huge_pages_unrefused = true;
    }
    return;
  }
  const std::size_t huge_page = Huge_Page_Size();
  if (huge_page == 0) return;
  const std::uintptr_t begin = Round_Up(low, huge_page);
  const std::uintptr_t end = high / huge_page * huge_page;
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Populates the pages in one call; where the kernel cannot, they are
// faulted in as the recursion reaches them.
void Commit_Stack(std::uintptr_t low, std::uintptr_t high) {
  madvise(reinterpret_cast<void*>(low), high - low, Populate_Write);
}

// The pages go back to the system, uncharged from the memory group; the
// stack stays, and reads as zeros where it is reached again.
void Give_Back_Stack(std::uintptr_t low, std::uintptr_t high, bool) {
  madvise(reinterpret_cast<void*>(low), high - low, MADV_DONTNEED);
}

// Where nothing limits the process, the mapping's pages go back lazily: the
// kernel takes them, without writing them anywhere, only when it needs the
// memory, and until then they cost nothing to use again. The group counts
// them as in use, not as cache it can drop, so no other process of it takes
// them for free. Elsewhere they go back at once, so that every process of
// the group reads what is free as it is.
void Give_Back_Mapping(std::uintptr_t low, std::uintptr_t high, bool lazily) {
  if (!lazily || madvise(reinterpret_cast<void*>(low), high - low, MADV_FREE) != 0) {
    Give_Back_Stack(low, high, false);
  }
}

// One run of the program's body on the program stack, and what it returned.
struct Program_Run {
  int (*body)();
  int status = 0;
#if defined(__SANITIZE_ADDRESS__)
  // The address sanitizer tracks which stack is in use; it is told of each
  // switch: the program stack is entered once and left for good.
  void* main_fake_stack = nullptr;
  const void* main_bottom = nullptr;
  std::size_t main_size = 0;
#endif
};

// Runs on the program stack.
void Program_Stack_Entry(void* argument) {
  Program_Run& run = *static_cast<Program_Run*>(argument);
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_finish_switch_fiber(nullptr, &run.main_bottom, &run.main_size);
#endif
  run.status = run.body();
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_start_switch_fiber(nullptr, run.main_bottom, run.main_size);
#endif
}

int Run_On_Mapping(int (*body)(), const Stack_Mapping& stack) {
  Start_With_Small_Pages(stack);
  Set_Program_Stack({.deepest = stack.Deepest(),
                     .origin = stack.Origin(),
                     .reserve = Error_Path_Reserve,
                     .overrun_low = stack.Guard_Low(),
                     .overrun_high = stack.Guard_High(),
                     .commit = Commit_Stack,
                     .give_back = Give_Back_Mapping,
                     .backable = Mapping_Backable,
                     .huge_pages = Choose_Mapping_Pages});
  Program_Run run{body};
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_start_switch_fiber(&run.main_fake_stack, reinterpret_cast<const void*>(stack.low),
                                 stack.size);
#endif
  Call_On_Stack(Program_Stack_Entry, &run, reinterpret_cast<void*>(stack.Origin()));
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_finish_switch_fiber(run.main_fake_stack, nullptr, nullptr);
#endif
  // The mapping is left to the process's end, which follows at once.
  Forget_Program_Stack();
  return run.status;
}

// The origin of the stack the process was started with: the kernel puts
// the strings of the start-up, the program's file name (AT_EXECFN) among
// them, where the stack begins: at its very top, a pointer's width below
// the end, where it grows down; at its bottom where it grows up. Without
// that name, a margin from `here` toward the origin stands for it.
std::uintptr_t Process_Stack_Origin(std::uintptr_t here) {
  const std::size_t page = Page_Size();
  const auto name = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  if constexpr (Stack_Grows_Up) {
    const std::uintptr_t from = name == nullptr
                                    ? here - std::min(here, Process_Stack_Origin_Margin)
                                    : std::min(reinterpret_cast<std::uintptr_t>(name), here);
    return (from - std::min(from, sizeof(void*))) / page * page;
  } else {
    if (name == nullptr) return Round_Up(here, page) + Process_Stack_Origin_Margin;
    const auto end = reinterpret_cast<std::uintptr_t>(name) + std::strlen(name) + 1;
    return Round_Up(std::max(end, here) + sizeof(void*), page);
  }
}

// How far beyond `here` the kernel will grow the process's stack: as far as
// the stack limit, counted from the stack's origin, allows; at most `most`.
std::size_t Process_Stack_Room(std::uintptr_t here, std::size_t most) {
  rlimit limit{};
  if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return most;
  const std::uintptr_t origin = Process_Stack_Origin(here);
  const std::size_t used = Stack_Grows_Up ? here - origin : origin - here;
  if (limit.rlim_cur <= used) return 0;
  return std::min<std::size_t>(most, (limit.rlim_cur - used) / Page_Size() * Page_Size());
}

// The program on the stack it was started with, to `room` beyond here.
// Should the kernel refuse to grow it before that (an address-space limit,
// say), the fault there is a stack overflow all the same: anywhere from
// the page past here to a guard's size beyond the room.
int Run_On_Process_Stack(int (*body)(), std::uintptr_t here, std::size_t room) {
  const std::size_t page = Page_Size();
  std::uintptr_t deepest, overrun_low, overrun_high;
  if constexpr (Stack_Grows_Up) {
    deepest = here + room;
    overrun_low = Round_Up(here, page);
    overrun_high = deepest + std::min<std::uintptr_t>(UINTPTR_MAX - deepest, Stack_Guard_Size);
  } else {
    deepest = here - room;
    overrun_low = deepest - std::min<std::uintptr_t>(deepest, Stack_Guard_Size);
    overrun_high = here / page * page;
  }
  Set_Program_Stack({.deepest = deepest,
                     .origin = here,
                     .reserve = std::min(Error_Path_Reserve, room / 2),
                     .overrun_low = overrun_low,
                     .overrun_high = overrun_high,
                     .give_back = Give_Back_Stack,
                     .backable = Process_Stack_Backable});
  const int status = body();
  Forget_Program_Stack();
  return status;
}

}  // namespace

int Run_On_Program_Stack(int (*body)(), std::size_t size) {
  Stack_Mapping stack;
  if (Map_Stack_Of(size, stack)) return Run_On_Mapping(body, stack);
  const std::uintptr_t here = Current_Stack_Pointer();
  const std::size_t room = Process_Stack_Room(here, size);
  if (Map_Largest_Stack(size / 2, room, stack)) return Run_On_Mapping(body, stack);
  return Run_On_Process_Stack(body, here, room);
}

}  // namespace stack
