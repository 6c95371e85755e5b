// The program stack on Windows: the executable reserves its main thread's
// stack itself (linked with --stack of Program_Stack_Size), so the program
// runs on the stack it was started with. What remains is to tell the stack
// guard where that stack ends.
#include <windows.h>

#include <cstdint>

#include "errors/stack_guard.h"
#include "marrowquint/program_stack.h"

namespace {

// The bottom of the reservation is not for the program: Windows keeps guard
// pages there, and the room it guarantees the fault handler after an
// EXCEPTION_STACK_OVERFLOW (64 KiB, set by Install_SEH_Handler). The stack
// guard stops the recursion above all of that.
constexpr std::uintptr_t Platform_Guard_Area = 128 * 1024;

// Room kept above the guard area for the error path: the clean-up, the report
// and the exit that follow a stack overflow caught by the stack guard.
constexpr std::uintptr_t Error_Path_Reserve = 256 * 1024;

// The lowest address of the reservation that holds the current stack.
std::uintptr_t Stack_Reservation_Base() {
  MEMORY_BASIC_INFORMATION region{};
  const volatile char marker = 0;
  if (VirtualQuery(const_cast<const char*>(&marker), &region, sizeof region) == 0) return 0;
  return reinterpret_cast<std::uintptr_t>(region.AllocationBase);
}

}  // namespace

int Run_On_Program_Stack(int (*body)(), std::size_t) {
  const std::uintptr_t base = Stack_Reservation_Base();
  // Without a known base the guard stays off and the fault handler alone
  // reports an overflow.
  if (base != 0) errors::Set_Program_Stack(base + Platform_Guard_Area, Error_Path_Reserve);
  return body();
}
