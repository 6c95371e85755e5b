// The program stack on Linux: a mapping of its own, with a guard below it,
// to which the main thread switches for the whole run. Pages are committed
// only as the recursion reaches them.
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "errors/stack_guard.h"
#include "errors/stack_layout.h"
#include "marrowquint/program_stack.h"
#include "marrowquint/stack_switch.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

std::size_t Page_Size() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

std::size_t Round_Up(std::size_t size, std::size_t unit) { return (size + unit - 1) / unit * unit; }

struct Stack_Mapping {
  void* base = nullptr;  // the guard's first byte
  std::size_t guard = 0;
  std::size_t size = 0;  // usable bytes above the guard

  std::uintptr_t Lowest() const { return reinterpret_cast<std::uintptr_t>(base) + guard; }
  std::uintptr_t Top() const { return Lowest() + size; }
};

// A huge page: what one page-middle-directory entry maps, as many pages as
// a page holds pointers (2 MiB with 4 KiB pages, 512 MiB with 64 KiB).
std::size_t Huge_Page_Size() { return Page_Size() * (Page_Size() / sizeof(void*)); }

// Only a recursion that runs towards exhaustion reaches deep into the stack.
// There, huge pages take a fraction of the page-table work that small pages
// would, which is most of the time it takes to use up 32 MiB. The top of
// the stack (Small_Page_Top), where every ordinary run stays, keeps small
// pages and so its small memory.
void Use_Huge_Pages_Deep_Down(const Stack_Mapping& stack) {
  const std::size_t huge_page = Huge_Page_Size();
  if (stack.Top() % huge_page != 0 || stack.size <= errors::Small_Page_Top) return;
  const std::uintptr_t begin = Round_Up(stack.Lowest(), huge_page);
  const std::uintptr_t end = stack.Top() - Round_Up(errors::Small_Page_Top, huge_page);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Maps `size` bytes of stack with an inaccessible guard below them. The top
// lies on a huge-page boundary, so that the huge pages below line up with
// it: a recursion of a given depth always takes the same memory. (Huge pages
// larger than a quarter of the stack are no use to it; then the top is
// merely page-aligned.)
bool Map_Stack(std::size_t size, Stack_Mapping& stack) {
  const std::size_t page = Page_Size();
  const std::size_t guard = Round_Up(errors::Stack_Guard_Size, page);
  const std::size_t alignment = Huge_Page_Size() <= size / 4 ? Huge_Page_Size() : page;
  const std::size_t span = guard + size + alignment - page;
  void* mapping = mmap(nullptr, span, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED) return false;
  const auto first = reinterpret_cast<std::uintptr_t>(mapping);
  const std::uintptr_t top = (first + span) / alignment * alignment;
  const std::uintptr_t base = top - size - guard;
  if (base > first) munmap(mapping, base - first);
  if (first + span > top) munmap(reinterpret_cast<void*>(top), first + span - top);
  if (mprotect(reinterpret_cast<void*>(base), guard, PROT_NONE) != 0) {
    munmap(reinterpret_cast<void*>(base), guard + size);
    return false;
  }
  stack = {reinterpret_cast<void*>(base), guard, size};
  return true;
}

// The largest stack of `size`, size / 2, ... down to Smallest_Program_Stack
// that the address space has room for.
bool Map_Largest_Stack(std::size_t size, Stack_Mapping& stack) {
  for (; size >= errors::Smallest_Program_Stack; size /= 2) {
    if (Map_Stack(Round_Up(size, Page_Size()), stack)) return true;
  }
  return false;
}

int (*program_body)() = nullptr;
int program_status = 0;

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer tracks which stack is in use; tell it of each switch.
struct Stack_Switch {
  void* fake_stack = nullptr;
  const void* old_bottom = nullptr;
  std::size_t old_size = 0;
};
Stack_Switch to_program, to_main;
#endif

// Runs on the program stack.
void Program_Stack_Entry() {
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_finish_switch_fiber(to_program.fake_stack, &to_main.old_bottom, &to_main.old_size);
#endif
  program_status = program_body();
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_start_switch_fiber(&to_main.fake_stack, to_main.old_bottom, to_main.old_size);
#endif
}

// Populates the pages in one call; where the kernel cannot, they are
// faulted in as the recursion reaches them.
void Commit_Stack(std::uintptr_t low, std::uintptr_t high) {
  madvise(reinterpret_cast<void*>(low), high - low, MADV_POPULATE_WRITE);
}

int Run_On_Mapping(int (*body)(), const Stack_Mapping& stack) {
  Use_Huge_Pages_Deep_Down(stack);
  errors::Set_Program_Stack(stack.Lowest(), errors::Error_Path_Reserve,
                            stack.Top() - errors::Stack_Commit_Stretch, Commit_Stack);
  program_body = body;
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_start_switch_fiber(&to_program.fake_stack,
                                 reinterpret_cast<const void*>(stack.Lowest()), stack.size);
#endif
  Call_On_Stack(Program_Stack_Entry, reinterpret_cast<void*>(stack.Top()));
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_finish_switch_fiber(to_main.fake_stack, nullptr, nullptr);
#endif
  errors::Set_Program_Stack(0, 0);
  munmap(stack.base, stack.guard + stack.size);
  return program_status;
}

// The lowest address of the mapped region that holds `address`, found page
// by page: mincore fails for an address that nothing maps. No descriptor is
// needed, so this works however many the process may still open.
std::uintptr_t Lowest_Mapped_Below(std::uintptr_t address, std::size_t most) {
  const std::size_t page = Page_Size();
  std::uintptr_t lowest = address / page * page;
  unsigned char resident;
  while (address - (lowest - page) <= most &&
         mincore(reinterpret_cast<void*>(lowest - page), page, &resident) == 0) {
    lowest -= page;
  }
  return lowest;
}

// When not even the smallest program stack can be mapped, the address space
// is full: the stack the process started with cannot grow either. The
// program then runs on that stack as far as it is mapped, never more than
// the stack limit allows, with as much of the error path's reserve as it
// can hold.
int Run_On_Process_Stack(int (*body)()) {
  rlimit limit{};
  std::size_t most = errors::Program_Stack_Size;
  if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    most = std::min<std::size_t>(most, limit.rlim_cur);
  }
  const std::uintptr_t here = errors::Current_Stack_Pointer();
  const std::uintptr_t lowest = Lowest_Mapped_Below(here, most);
  const std::size_t reserve =
      std::min<std::size_t>(errors::Error_Path_Reserve, (here - lowest) / 2);
  errors::Set_Program_Stack(lowest, reserve);
  const int status = body();
  errors::Set_Program_Stack(0, 0);
  return status;
}

}  // namespace

int Run_On_Program_Stack(int (*body)(), std::size_t size) {
  Stack_Mapping stack;
  if (Map_Largest_Stack(size, stack)) return Run_On_Mapping(body, stack);
  return Run_On_Process_Stack(body);
}
