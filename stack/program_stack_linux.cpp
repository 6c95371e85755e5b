// The program stack on Linux: a mapping of its own, with a guard below it,
// to which the main thread switches for the whole run. Pages are committed
// only as the recursion reaches them, never more than the memory the process
// may still take can back, and given back once a deep recursion returns.
// Where the full size cannot be mapped, the program runs on whichever
// reaches deeper: the largest mapping that fits, or the stack the process
// was started with, as far as the kernel will grow it.
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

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

// The inaccessible span directly below a mapped program stack (rounded up
// to whole pages). A fault there is a recursion that ran past the guard: a
// stack overflow.
constexpr std::size_t Stack_Guard_Size = 64 * KiB;

// The smallest mapped stack worth switching to when the address space has
// no room for the full size.
constexpr std::size_t Smallest_Program_Stack = 1024 * KiB;

// Where the stack is bounded by the memory the process may still take:
// what is kept aside for the kernel's own memory beside the stack (the
// report's writes among it); the stack's page tables come on top.
constexpr std::size_t Kernel_Memory_Allowance = 256 * KiB;

// Where the top of the stack the process was started with cannot be found
// (no program file name among the start-up values), how far above the stack
// pointer it is taken to lie: the stack limit is counted from there.
constexpr std::size_t Process_Stack_Top_Margin = 64 * KiB;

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

// A huge page as the kernel makes them, read once; 0 where it makes none.
std::size_t Huge_Page_Size() {
  static const std::size_t size = Huge_Page_Size_In(Huge_Page_Size_File);
  return size > Page_Size() ? size : 0;
}

struct Stack_Mapping {
  void* base = nullptr;  // the guard's first byte
  std::size_t guard = 0;
  std::size_t size = 0;  // usable bytes above the guard

  std::uintptr_t Lowest() const { return reinterpret_cast<std::uintptr_t>(base) + guard; }
  std::uintptr_t Top() const { return Lowest() + size; }
};

// The stack in use, and what the memory group and the huge pages below its
// top have come to.
Stack_Mapping mapping;
Memory_Group memory_group;
std::uintptr_t limit_at_last_ask = 0;  // the guard's limit when memory was last asked
bool huge_pages_given_up = false;
std::size_t huge_page_kept_aside = 0;
bool limit_read = false;  // a group has limited the process
// The lowest page that the guard committed, and the lowest that pages given
// back lazily may still be the process's at (none: the highest address).
std::uintptr_t committed_low = UINTPTR_MAX;
std::uintptr_t lazily_freed_low = UINTPTR_MAX;

// The first stretch below the top, where every ordinary run stays, keeps
// small pages and so its small memory; the kernel is told so, since
// kernels before 6.7 with huge pages set to "always" would give it huge
// pages too. Only a deep recursion reaches below it; there, huge pages take
// a fraction of the page-table work that small pages would, which is most
// of the time it takes to use up 32 MiB, and on a virtual machine that
// tracks the guest's page tables, most of the time a deep trial takes.
void Choose_Page_Sizes(const Stack_Mapping& stack) {
  const std::size_t first_stretch =
      std::min(stack.size, Round_Up(Stack_Commit_Stretch, Page_Size()));
  const std::uintptr_t end = stack.Top() - first_stretch;
  madvise(reinterpret_cast<void*>(end), first_stretch, MADV_NOHUGEPAGE);
  const std::size_t huge_page = Huge_Page_Size();
  if (huge_page == 0 || end % huge_page != 0) return;
  const std::uintptr_t begin = Round_Up(stack.Lowest(), huge_page);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Maps `size` bytes of stack with an inaccessible guard below them. The
// first stretch's lower end lies on `alignment` (a huge-page boundary, so
// that the huge pages begin right below it and a recursion of a given depth
// always takes the same memory; or merely a page).
bool Map_Stack(std::size_t size, std::size_t alignment, Stack_Mapping& stack) {
  const std::size_t page = Page_Size();
  const std::size_t guard = Round_Up(Stack_Guard_Size, page);
  const std::size_t first_stretch = std::min(size, Round_Up(Stack_Commit_Stretch, page));
  const std::size_t span = guard + size + alignment - page;
  void* start = mmap(nullptr, span, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (start == MAP_FAILED) return false;
  const auto first = reinterpret_cast<std::uintptr_t>(start);
  const std::uintptr_t top = (first + span - first_stretch) / alignment * alignment + first_stretch;
  const std::uintptr_t base = top - size - guard;
  if (base > first) munmap(start, base - first);
  if (first + span > top) munmap(reinterpret_cast<void*>(top), first + span - top);
  if (mprotect(reinterpret_cast<void*>(base), guard, PROT_NONE) != 0) {
    munmap(reinterpret_cast<void*>(base), guard + size);
    return false;
  }
  stack = {reinterpret_cast<void*>(base), guard, size};
  return true;
}

// A stack of `size`, lined up with the huge pages where they can serve it (no larger than a quarter
// of it), else, or where the address space has no room for the alignment's extra, on a page.
bool Map_Stack_Of(std::size_t size, Stack_Mapping& stack) {
  size = Round_Up(size, Page_Size());
  const std::size_t huge_page = Huge_Page_Size();
  if (huge_page != 0 && huge_page <= size / 4 && Map_Stack(size, huge_page, stack)) return true;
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

// What the memory group still allows. The group is looked for afresh at
// the first ask of each deep recursion, the only ask at which the guard's
// limit stands no lower than at the one before: the process may have been
// moved to another group since the last.
std::optional<std::uint64_t> Memory_Left() {
  const bool afresh = Stack_Room_Limit >= limit_at_last_ask;
  limit_at_last_ask = Stack_Room_Limit;
  const Group_Reading reading = memory_group.Read(afresh);
  if (reading.kind != Group_Reading::Bytes) return std::nullopt;
  return reading.bytes;
}

// What it means when the group tells nothing: once a limit has been read,
// that a read failed (the limit still stands); before, that no group limits
// the process.
Backable Nothing_Read() { return {limit_read ? Backable::Unknown_Now : Backable::Unlimited}; }

// The memory bound of the process's own stack, which grows a page at a time
// and so never has a huge page where it grows.
Backable Process_Stack_Backable(std::uintptr_t) {
  const auto left = Memory_Left();
  if (!left) return Nothing_Read();
  limit_read = true;
  return {Backable::Bytes, Backable_By(*left, 0)};
}

// Tells the kernel to make no huge pages of the stack below `below`. Where
// it will not have it (for a reason other than that it makes none), part
// of a huge page may be filled beyond what the guard commits: a huge page,
// or the stack that is left if less, is kept aside from then on.
void Give_Up_Huge_Pages(std::uintptr_t below) {
  huge_pages_given_up = true;
  const std::size_t left = below - mapping.Lowest();
  if (madvise(reinterpret_cast<void*>(mapping.Lowest()), left, MADV_NOHUGEPAGE) != 0 &&
      errno != EINVAL) {
    huge_page_kept_aside = std::min(Huge_Page_Size(), left);
  }
}

// Pages given back lazily stay charged to the memory group, which counts
// them as memory it can take back, even once the recursion writes to them
// again: those between the first stretch and `here` are in use.
std::size_t Lazily_Freed_In_Use(std::uintptr_t here) {
  const std::uintptr_t first_stretch_low = mapping.Top() - Stack_Commit_Stretch;
  const std::uintptr_t low = std::max(here, lazily_freed_low);
  return first_stretch_low > low ? first_stretch_low - low : 0;
}

// The memory bound of a mapping. Once this process's part of it no longer
// backs all of the stack below `here`, the huge pages below are given up:
// each would commit memory that the recursion might never reach, and that
// another process of the group might be counting on.
Backable Mapping_Backable(std::uintptr_t here) {
  const auto left = Memory_Left();
  if (!left) return Nothing_Read();
  limit_read = true;
  const std::uintptr_t below = here / Page_Size() * Page_Size();
  const std::size_t in_use = Lazily_Freed_In_Use(below);
  if (!huge_pages_given_up && Huge_Page_Size() != 0 &&
      Backable_By(*left, in_use) / Memory_Share_Divisor < below - mapping.Lowest()) {
    Give_Up_Huge_Pages(below);
  }
  return {Backable::Bytes, Backable_By(*left, in_use + huge_page_kept_aside)};
}

// Populates the pages in one call; where the kernel cannot, they are
// faulted in as the recursion reaches them.
void Commit_Stack(std::uintptr_t low, std::uintptr_t high) {
  committed_low = std::min(committed_low, low);
  madvise(reinterpret_cast<void*>(low), high - low, Populate_Write);
}

// The pages go back to the system, uncharged from the memory group; the
// stack stays, and reads as zeros where it is reached again.
void Give_Back_Stack(std::uintptr_t low, std::uintptr_t high) {
  madvise(reinterpret_cast<void*>(low), high - low, MADV_DONTNEED);
}

// The lowest page that a recursion which committed down to committed_low
// may have made the process's: its last frames reach a little below, and a
// huge page around them further.
std::uintptr_t Resident_Low() {
  const std::size_t unit = std::max(Huge_Page_Size(), Page_Size());
  const std::uintptr_t frames_low = committed_low - std::min(committed_low, Stack_Commit_Stretch);
  return std::max(mapping.Lowest(), frames_low / unit * unit);
}

// Where no group has limited the process, the mapping's pages go back
// lazily: the kernel takes them, without writing them anywhere, only when
// it needs the memory, and until then they cost nothing to use again. In a
// group with a limit they go back at once, so that every process of the
// group reads what is free as it is.
void Give_Back_Mapping(std::uintptr_t low, std::uintptr_t high) {
  if (!limit_read && madvise(reinterpret_cast<void*>(low), high - low, MADV_FREE) == 0) {
    lazily_freed_low = std::min(lazily_freed_low, Resident_Low());
  } else {
    Give_Back_Stack(low, high);
    lazily_freed_low = UINTPTR_MAX;
  }
  committed_low = UINTPTR_MAX;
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

// In a group with a limit, the stack is fitted to what the group allows
// before the program starts. Unless this process's part of the memory backs
// all of the stack, the huge pages are given up at once: the first frame
// below the first stretch would fault one in before the guard reads the
// group. And where that part backs the first stretch, the first stretch is
// committed rather than faulted in as the recursion reaches it: by then
// other processes of the group that recurse at once may have taken all that
// their readings allowed.
void Fit_Stack_To_Group(const Stack_Mapping& stack) {
  const auto left = Memory_Left();
  if (!left) return;
  limit_read = true;
  const std::size_t part = Backable_By(*left, 0) / Memory_Share_Divisor;
  const std::size_t first_stretch =
      std::min(stack.size, Round_Up(Stack_Commit_Stretch, Page_Size()));
  const std::uintptr_t first_stretch_low = stack.Top() - first_stretch;
  if (Huge_Page_Size() != 0 && part < stack.size) Give_Up_Huge_Pages(first_stretch_low);
  if (part >= first_stretch) {
    madvise(reinterpret_cast<void*>(first_stretch_low), first_stretch, Populate_Write);
  }
}

int Run_On_Mapping(int (*body)(), const Stack_Mapping& stack) {
  mapping = stack;
  Choose_Page_Sizes(stack);
  Fit_Stack_To_Group(stack);
  Set_Program_Stack({.lowest = stack.Lowest(),
                     .top = stack.Top(),
                     .reserve = Error_Path_Reserve,
                     .overrun_low = reinterpret_cast<std::uintptr_t>(stack.base),
                     .overrun_high = stack.Lowest(),
                     .commit = Commit_Stack,
                     .give_back = Give_Back_Mapping,
                     .backable = Mapping_Backable});
  Program_Run run{body};
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_start_switch_fiber(&run.main_fake_stack,
                                 reinterpret_cast<const void*>(stack.Lowest()), stack.size);
#endif
  Call_On_Stack(Program_Stack_Entry, &run, reinterpret_cast<void*>(stack.Top()));
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_finish_switch_fiber(run.main_fake_stack, nullptr, nullptr);
#endif
  Forget_Program_Stack();
  munmap(stack.base, stack.guard + stack.size);
  mapping = {};
  return run.status;
}

// The top of the stack the process was started with: the kernel puts the
// program's file name (AT_EXECFN) at its very top, a pointer's width below
// the end. Without that name, a margin above `here` stands for it.
std::uintptr_t Process_Stack_Top(std::uintptr_t here) {
  const auto name = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  if (name == nullptr) return Round_Up(here, Page_Size()) + Process_Stack_Top_Margin;
  const auto end = reinterpret_cast<std::uintptr_t>(name) + std::strlen(name) + 1;
  return Round_Up(std::max(end, here) + sizeof(void*), Page_Size());
}

// How far below `here` the kernel will grow the process's stack: as far as
// the stack limit, counted from the stack's top, allows; at most `most`.
std::size_t Process_Stack_Room(std::uintptr_t here, std::size_t most) {
  rlimit limit{};
  if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return most;
  const std::size_t used = Process_Stack_Top(here) - here;
  if (limit.rlim_cur <= used) return 0;
  return std::min<std::size_t>(most, (limit.rlim_cur - used) / Page_Size() * Page_Size());
}

// The program on the stack it was started with, down to `room` below here.
// Should the kernel refuse to grow it before that (an address-space limit,
// say), the fault there is a stack overflow all the same.
int Run_On_Process_Stack(int (*body)(), std::uintptr_t here, std::size_t room) {
  const std::uintptr_t lowest = here - room;
  const std::uintptr_t guard = std::min<std::uintptr_t>(lowest, Stack_Guard_Size);
  Set_Program_Stack({.lowest = lowest,
                     .top = here,
                     .reserve = std::min(Error_Path_Reserve, room / 2),
                     .overrun_low = lowest - guard,
                     .overrun_high = here / Page_Size() * Page_Size(),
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
