#include "errors/stack_guard.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "errors/fault_table.h"
#include "errors/raise.h"
#include "errors/stack_layout.h"

namespace errors {

namespace {
std::uintptr_t stack_lowest = 0;
}  // namespace

std::uintptr_t Stack_Room_Limit = 0;

void Set_Program_Stack(std::uintptr_t lowest, std::uintptr_t reserve) {
  stack_lowest = lowest;
  Stack_Room_Limit = lowest + reserve;
}

bool Is_Stack_Guard_Address(std::uintptr_t address) {
  return stack_lowest != 0 && address < Stack_Room_Limit &&
         address + Stack_Guard_Size >= stack_lowest;
}

void Forget_Frames_Below_Here() {
#if defined(__SANITIZE_ADDRESS__)
  const std::uintptr_t here = Current_Stack_Pointer();
  if (stack_lowest != 0 && here > stack_lowest) {
    __asan_unpoison_memory_region(reinterpret_cast<void*>(stack_lowest), here - stack_lowest);
  }
#endif
}

void Raise_Stack_Overflow() {
  const Fault_Outcome outcome = Classify_Fault(Fault_Code::Stack_Overflow);
  Raise_From_Signal_Handler(outcome.kind, outcome.message);
}

}  // namespace errors
