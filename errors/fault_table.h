// The processor faults that the fault handler turns into error occurrences,
// and the kind and message that each one raises.
#pragma once

#include <cstdint>

#include "errors/exception_data.h"

namespace errors {

enum class Fault_Code {
  Stack_Overflow,
  Access_Violation,
  Int_Divide_By_Zero,
  Int_Overflow,
  Array_Bounds_Exceeded,
  Datatype_Misalignment,
  Priv_Instruction,
  Single_Step,
  Invalid_Disposition,
  Noncontinuable_Exception,
  Other,
};

struct Fault_Outcome {
  Exception_Id kind;
  const char* message;
};

// Chooses kind and message for a fault. An access violation counts as
// running off the end of the stack (STORAGE_ERROR) when its data address is
// a multiple of 4 and the page above it is accessible; the caller says
// whether it is.
Fault_Outcome Classify_Fault(Fault_Code code, std::uintptr_t address = 0,
                             bool page_above_accessible = false);

}  // namespace errors
