/*
 * Maps each fault code to the error kind and message to raise. Only an access violation looks at
 * the address and the page above it; the other codes decide the outcome alone.
 */
#include "errors/fault_table.h"

#include "errors/raise.h"

namespace errors {

Fault_Outcome Classify_Fault(Fault_Code code, std::uintptr_t address, bool page_above_accessible) {
  switch (code) {
    case Fault_Code::Stack_Overflow:
      return {&Storage_Error, "EXCEPTION_STACK_OVERFLOW"};
    case Fault_Code::Access_Violation:
      // Address 0x1000 with a readable byte at 0x2000 counts as a stack overflow. Address 0x1002,
      // or an unreadable byte 4096 above, gives the plain access violation.
      if (address % 4 == 0 && page_above_accessible) {
        return {&Storage_Error, "stack overflow (or erroneous memory access)"};
      }
      return {&Program_Error, "EXCEPTION_ACCESS_VIOLATION"};
    case Fault_Code::Int_Divide_By_Zero:
      return {&Constraint_Error, "EXCEPTION_INT_DIVIDE_BY_ZERO"};
    case Fault_Code::Int_Overflow:
      return {&Constraint_Error, "EXCEPTION_INT_OVERFLOW"};
    case Fault_Code::Array_Bounds_Exceeded:
      return {&Constraint_Error, "EXCEPTION_ARRAY_BOUNDS_EXCEEDED"};
    case Fault_Code::Datatype_Misalignment:
      return {&Constraint_Error, "EXCEPTION_DATATYPE_MISALIGNMENT"};
    case Fault_Code::Priv_Instruction:
      return {&Program_Error, "EXCEPTION_PRIV_INSTRUCTION"};
    case Fault_Code::Single_Step:
      return {&Program_Error, "EXCEPTION_SINGLE_STEP"};
    case Fault_Code::Invalid_Disposition:
      return {&Program_Error, "EXCEPTION_INVALID_DISPOSITION"};
    case Fault_Code::Noncontinuable_Exception:
      return {&Program_Error, "EXCEPTION_NONCONTINUABLE_EXCEPTION"};
    // Leaves the switch for the shared fallback below, where a value without a case would also
    // arrive.
    case Fault_Code::Other:
      break;
  }
  return {&Program_Error, "unhandled signal"};
}

}  // namespace errors
