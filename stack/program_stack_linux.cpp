// The program stack on Linux: a mapping of its own, with a guard beyond its
// far end (below it where the stack grows down, above it where it grows
// up), to which the main thread switches for the whole run. Pages are
// committed as the recursion reaches them, or ahead of it as the stack
// guard and the memory the process may still take allow
// (stack_memory_linux.h), and given back once a deep recursion returns.
// Where the full size cannot be mapped, the program runs on whichever
// reaches deeper: the largest mapping that fits, or the stack the process
// was started with, as far as the kernel will grow it
// (process_stack_linux.h).
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "stack/huge_page_size.h"
#include "stack/pages_linux.h"
#include "stack/process_stack_linux.h"
#include "stack/program_stack.h"
#include "stack/stack_guard.h"
#include "stack/stack_layout.h"
#include "stack/stack_memory_linux.h"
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

// The memory bound of a mapping: a huge page is kept aside where the kernel
// may make them against the program's advice.
Memory_Answer Mapping_Memory(bool first) {
  return Stack_Memory(first, huge_pages_unrefused ? Huge_Page_Size() : 0);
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

// Where the memory has room to spare, the mapping's pages go back lazily:
// the kernel takes them, without writing them anywhere, only when it needs
// the memory, and until then they cost nothing to use again. The group
// counts them as in use, not as cache it can drop, so no other process of
// it takes them for free. Elsewhere they go back at once, uncharged from
// the memory group; the stack stays, and reads as zeros where it is reached
// again.
void Give_Back_Mapping(std::uintptr_t low, std::uintptr_t high, bool lazily) {
  const Whole_Pages pages(low, high);
  if (pages.Empty()) return;
  if (!lazily || madvise(pages.Start(), pages.Size(), MADV_FREE) != 0) {
    madvise(pages.Start(), pages.Size(), MADV_DONTNEED);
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
                     .backable = Mapping_Memory,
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
