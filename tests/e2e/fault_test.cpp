// Processor faults become error occurrences and end the program through the
// unhandled-error report, never through the signal itself.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/program_runner.h"

namespace {

struct Fault_Case {
  const char* fault;
  const char* report;
};

void PrintTo(const Fault_Case& fault, std::ostream* out) { *out << fault.fault; }

class Fault_Test : public ::testing::TestWithParam<Fault_Case> {};

TEST_P(Fault_Test, IsReportedAfterTheOpenLineIsEnded) {
  const std::string program =
      testing_support::Program_Path("MARROWQUINT_FAULT_PROGRAM", MARROWQUINT_FAULT_PROGRAM);
  const auto run = testing_support::Run_Program(program, {.arguments = {GetParam().fault}});
  EXPECT_EQ(run.out, testing_support::Text_Mode("before the fault\n"));
  EXPECT_EQ(run.err,
            testing_support::Text_Mode(std::string("\nraised ") + GetParam().report + "\n"));
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.signal, 0);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Faults, Fault_Test, ::testing::Values(
    Fault_Case{"null", "PROGRAM_ERROR : EXCEPTION_ACCESS_VIOLATION"},
    Fault_Case{"below-readable", "STORAGE_ERROR : stack overflow (or erroneous memory access)"},
    Fault_Case{"unaligned-below-readable", "PROGRAM_ERROR : EXCEPTION_ACCESS_VIOLATION"},
    Fault_Case{"guard-page", "STORAGE_ERROR : EXCEPTION_STACK_OVERFLOW"},
    Fault_Case{"divide", "CONSTRAINT_ERROR : EXCEPTION_INT_DIVIDE_BY_ZERO"},
    Fault_Case{"illegal", "PROGRAM_ERROR : EXCEPTION_PRIV_INSTRUCTION"},
    Fault_Case{"trap", "PROGRAM_ERROR : EXCEPTION_SINGLE_STEP"},
    Fault_Case{"bus", "CONSTRAINT_ERROR : EXCEPTION_DATATYPE_MISALIGNMENT"},
    Fault_Case{"other", "PROGRAM_ERROR : unhandled signal"}));
// clang-format on

}  // namespace
