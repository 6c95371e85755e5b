#include "errors/stack_room.h"

#include "errors/fault_table.h"
#include "errors/raise.h"

namespace errors {

// The occurrence is the fault handler's for a stack overflow; the raise is an
// ordinary one, on the program stack.
void Raise_Stack_Overflow() {
  const Fault_Outcome outcome = Classify_Fault(Fault_Code::Stack_Overflow);
  Raise_Exception(outcome.kind, outcome.message);
}

}  // namespace errors
