#include "errors/stack_guard.h"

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

void Raise_Stack_Overflow() {
  const Fault_Outcome outcome = Classify_Fault(Fault_Code::Stack_Overflow);
  Raise_From_Signal_Handler(outcome.kind, outcome.message);
}

}  // namespace errors
