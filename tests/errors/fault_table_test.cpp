/*
 * Checks how Classify_Fault turns a fault code into an exception kind and a message. The first
 * test covers the access violation, whose outcome also depends on the fault address and on a flag
 * for the page above it; the second runs the other codes through a table, passing the code alone.
 * Kinds are compared by address, since each is a single object, and messages by their text.
 */
#include "errors/fault_table.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using errors::Fault_Code;

TEST(Fault_Table, AccessViolationIsStackOverflowOnlyWhenAlignedBelowAnAccessiblePage) {
  const auto storage = errors::Classify_Fault(Fault_Code::Access_Violation, 0x1000, true);
  EXPECT_EQ(storage.kind, &errors::Storage_Error);
  EXPECT_STREQ(storage.message, "stack overflow (or erroneous memory access)");
  // Each pair breaks just one of the two conditions: 0x1002 is misaligned although the page above
  // is accessible, and 0x1000 is aligned with no accessible page above. Either one alone must turn
  // the outcome into a program error.
  for (const auto& [address, accessible] : {std::pair{0x1002u, true}, std::pair{0x1000u, false}}) {
    const auto program = errors::Classify_Fault(Fault_Code::Access_Violation, address, accessible);
    EXPECT_EQ(program.kind, &errors::Program_Error);
    EXPECT_STREQ(program.message, "EXCEPTION_ACCESS_VIOLATION");
  }
}

TEST(Fault_Table, EveryCodeHasItsKindAndMessage) {
  const struct {
    Fault_Code code;
    errors::Exception_Id kind;
    const char* message;
  } rows[] = {
      {Fault_Code::Stack_Overflow, &errors::Storage_Error, "EXCEPTION_STACK_OVERFLOW"},
      {Fault_Code::Int_Divide_By_Zero, &errors::Constraint_Error, "EXCEPTION_INT_DIVIDE_BY_ZERO"},
      {Fault_Code::Int_Overflow, &errors::Constraint_Error, "EXCEPTION_INT_OVERFLOW"},
      {Fault_Code::Array_Bounds_Exceeded, &errors::Constraint_Error,
       "EXCEPTION_ARRAY_BOUNDS_EXCEEDED"},
      {Fault_Code::Datatype_Misalignment, &errors::Constraint_Error,
       "EXCEPTION_DATATYPE_MISALIGNMENT"},
      {Fault_Code::Priv_Instruction, &errors::Program_Error, "EXCEPTION_PRIV_INSTRUCTION"},
      {Fault_Code::Single_Step, &errors::Program_Error, "EXCEPTION_SINGLE_STEP"},
      {Fault_Code::Invalid_Disposition, &errors::Program_Error, "EXCEPTION_INVALID_DISPOSITION"},
      {Fault_Code::Noncontinuable_Exception, &errors::Program_Error,
       "EXCEPTION_NONCONTINUABLE_EXCEPTION"},
      {Fault_Code::Other, &errors::Program_Error, "unhandled signal"},
  };
  for (const auto& row : rows) {
    const auto outcome = errors::Classify_Fault(row.code);
    // All rows share these two checks, so the message is added to tell which row failed.
    EXPECT_EQ(outcome.kind, row.kind) << row.message;
    EXPECT_STREQ(outcome.message, row.message);
  }
}

}  // namespace
