#include "stack/process_stack_linux.h"

#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>

#include "stack/pages_linux.h"
#include "stack/stack_guard.h"
#include "stack/stack_layout.h"
#include "stack/stack_memory_linux.h"

namespace stack {

namespace {

// Where the origin of the stack the process was started with cannot be found
// (no program file name among the start-up values), how far from the stack
// pointer toward it it is taken to lie: the stack limit is counted from there.
constexpr std::size_t Process_Stack_Origin_Margin = 64 * KiB;

// How far beyond the deepest byte a fault still means the stack ran out: the
// kernel keeps a gap of its own below a stack it grows.
constexpr std::size_t Overrun_Margin = 64 * KiB;

// The stack grows a page at a time and so never has a huge page where it
// grows: only the kernel's needs are kept aside.
Memory_Answer Process_Stack_Memory(bool first) { return Stack_Memory(first, 0); }

// The pages go back to the system at once, uncharged from the memory group;
// the stack stays, and reads as zeros where it is reached again.
void Give_Back_Pages_Now(std::uintptr_t low, std::uintptr_t high, bool) {
  const Whole_Pages pages(low, high);
  if (!pages.Empty()) madvise(pages.Start(), pages.Size(), MADV_DONTNEED);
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

}  // namespace

std::size_t Process_Stack_Room(std::uintptr_t here, std::size_t most) {
  rlimit limit{};
  if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return most;
  const std::uintptr_t origin = Process_Stack_Origin(here);
  const std::size_t used = Stack_Grows_Up ? here - origin : origin - here;
  if (limit.rlim_cur <= used) return 0;
  return std::min<std::size_t>(most, (limit.rlim_cur - used) / Page_Size() * Page_Size());
}

// Should the kernel refuse to grow it before that (an address-space limit,
// say), the fault there is a stack overflow all the same: anywhere from
// the page past here to a guard's size beyond the room.
int Run_On_Process_Stack(int (*body)(), std::uintptr_t here, std::size_t room) {
  const std::size_t page = Page_Size();
  std::uintptr_t deepest, overrun_low, overrun_high;
  if constexpr (Stack_Grows_Up) {
    deepest = here + room;
    overrun_low = Round_Up(here, page);
    overrun_high = deepest + std::min<std::uintptr_t>(UINTPTR_MAX - deepest, Overrun_Margin);
  } else {
    deepest = here - room;
    overrun_low = deepest - std::min<std::uintptr_t>(deepest, Overrun_Margin);
    overrun_high = here / page * page;
  }
  Set_Program_Stack({.deepest = deepest,
                     .origin = here,
                     .reserve = std::min(Error_Path_Reserve, room / 2),
                     .overrun_low = overrun_low,
                     .overrun_high = overrun_high,
                     .give_back = Give_Back_Pages_Now,
                     .backable = Process_Stack_Memory});
  const int status = body();
  Forget_Program_Stack();
  return status;
}

}  // namespace stack
