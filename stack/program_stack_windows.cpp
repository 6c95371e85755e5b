// The program stack on Windows: the executable reserves its main thread's
// stack itself (linked with --stack of the program stack's size), so the
// program runs on the stack it was started with. What remains is to tell the
// stack guard where that stack ends.
#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "stack/program_stack.h"
#include "stack/stack_guard.h"
#include "stack/stack_layout.h"

namespace stack {

namespace {

// The room that Windows keeps below a stack overflow for the exception
// handler, and the span at the bottom of the main thread's reservation that
// the program leaves to Windows: its guard pages and that room.
constexpr std::size_t Fault_Stack_Guarantee = 64 * KiB;
constexpr std::size_t Windows_Stack_Guard_Area = 128 * KiB;

static_assert(Windows_Stack_Guard_Area > Fault_Stack_Guarantee,
              "the area left to Windows must hold its guarantee and its guard pages");
static_assert(Windows_Stack_Guard_Area + Error_Path_Reserve < Program_Stack_Size / 4,
              "Windows' area and the reserve must leave the recursion most of the stack");

// The lowest address of the reservation that holds the current stack.
std::uintptr_t Stack_Reservation_Base() {
  MEMORY_BASIC_INFORMATION region{};
  const volatile char marker = 0;
  if (VirtualQuery(const_cast<const char*>(&marker), &region, sizeof region) == 0) return 0;
  return reinterpret_cast<std::uintptr_t>(region.AllocationBase);
}

}  // namespace

int Run_On_Program_Stack(int (*body)(), std::size_t size) {
  // Wine does not honour the guarantee; the fault handler's fiber makes it
  // matter little.
  ULONG guarantee = Fault_Stack_Guarantee;
  SetThreadStackGuarantee(&guarantee);
  const std::uintptr_t base = Stack_Reservation_Base();
  // Without a known base the guard stays off and the fault handler alone
  // reports an overflow.
  if (base != 0) {
    const std::uintptr_t here = Current_Stack_Pointer();
    const std::uintptr_t lowest =
        std::max<std::uintptr_t>(base + Windows_Stack_Guard_Area, here > size ? here - size : 0);
    Set_Program_Stack({.deepest = lowest, .origin = here, .reserve = Error_Path_Reserve});
  }
  const int status = body();
  Forget_Program_Stack();
  return status;
}

}  // namespace stack
