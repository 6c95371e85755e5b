// The program stack on Windows: the executable reserves its main thread's
// stack itself (linked with --stack of the program stack's size), so the
// program runs on the stack it was started with. What remains is to tell the
// stack guard where that stack ends.
#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "stack/stack_guard.h"
#include "stack/stack_layout.h"
#include "stack/program_stack.h"

namespace {

// The lowest address of the reservation that holds the current stack.
std::uintptr_t Stack_Reservation_Base() {
  MEMORY_BASIC_INFORMATION region{};
  const volatile char marker = 0;
  if (VirtualQuery(const_cast<const char*>(&marker), &region, sizeof region) == 0) return 0;
  return reinterpret_cast<std::uintptr_t>(region.AllocationBase);
}

}  // namespace

int Run_On_Program_Stack(int (*body)(), std::size_t size) {
  const std::uintptr_t base = Stack_Reservation_Base();
  // Without a known base the guard stays off and the fault handler alone
  // reports an overflow.
  if (base != 0) {
    // The bottom of the reservation is Windows' own: its guard pages and
    // the room it keeps for the handler of a stack overflow.
    const std::uintptr_t here = errors::Current_Stack_Pointer();
    const std::uintptr_t lowest = std::max<std::uintptr_t>(base + errors::Windows_Stack_Guard_Area,
                                                           here > size ? here - size : 0);
    errors::Set_Program_Stack({.lowest = lowest, .top = here, .reserve = errors::Error_Path_Reserve});
  }
  const int status = body();
  errors::Forget_Program_Stack();
  return status;
}
