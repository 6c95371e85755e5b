// Processor faults become error occurrences and end the program through the
// unhandled-error report, never through the signal itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/harness/program_runner.h"
#include "tests/harness/target.h"

namespace {

using testing_support::Every_Target;
using testing_support::Is_Target;
using testing_support::Linux;
using testing_support::Linux_Alpha;
using testing_support::Linux_Hppa;
using testing_support::Linux_I686;
using testing_support::Linux_M68k;
using testing_support::Linux_S390x;
using testing_support::Linux_Sparc64;
using testing_support::Linux_X86_64;
using testing_support::Program_Path;
using testing_support::Run_Program;
using testing_support::Target_Name;
using testing_support::Targets;
using testing_support::Text_Mode;
using testing_support::Windows;

struct Fault_Case {
  const char* fault;
  const char* report;
  Targets targets;
  bool unsanitized_only = false;
  // Provoked by a seccomp filter, which qemu's user-mode emulation does
  // not install: the case is the target's only when it runs without qemu.
  bool needs_seccomp = false;
  // The targets whose trap for this fault qemu's user-mode emulation (7.2)
  // turns into no signal: it stops the program with a message of its own.
  // The case is theirs only when they run without qemu.
  Targets trap_unemulated = 0;
};


void PrintTo(const Fault_Case& fault, std::ostream* out) { *out << fault.fault; }

class Fault_Test : public ::testing::TestWithParam<Fault_Case> {};

TEST_P(Fault_Test, IsReportedAfterTheOpenLineIsEnded) {
  if (!Is_Target(GetParam().targets)) GTEST_SKIP() << "not a fault of " << Target_Name();
  if (GetParam().unsanitized_only && testing_support::Sanitized_Build) GTEST_SKIP() << "not a fault of a sanitized build";
  if (GetParam().needs_seccomp && testing_support::Runs_Under_Emulator()) {
    GTEST_SKIP() << "qemu's user-mode emulation installs no seccomp filter";
  }
  if (Is_Target(GetParam().trap_unemulated) && testing_support::Runs_Under_Emulator()) {
    GTEST_SKIP() << "qemu's user-mode emulation of " << Target_Name()
                 << " delivers no signal for this trap";
  }
  const std::string program = Program_Path("MARROWQUINT_FAULT_PROGRAM", MARROWQUINT_FAULT_PROGRAM);
  const auto run = Run_Program(program, {.arguments = {GetParam().fault}});
  EXPECT_EQ(run.out, Text_Mode("before the fault\n"));
  EXPECT_EQ(run.err, Text_Mode(std::string("\nraised ") + GetParam().report + "\n"));
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.signal, 0);
}

std::string Test_Name(const ::testing::TestParamInfo<Fault_Case>& test) {
  std::string name = test.param.fault;
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Faults, Fault_Test, ::testing::Values(
    Fault_Case{"null", "PROGRAM_ERROR : EXCEPTION_ACCESS_VIOLATION", Every_Target},
    Fault_Case{"below-readable", "STORAGE_ERROR : stack overflow (or erroneous memory access)",
               Every_Target},
    // s390x reports only the page of a faulting address, which makes this
    // fault the same as below-readable; so does Alpha as Debian builds it
    // (no byte loads), which reads a byte with an aligned load of the eight
    // around it.
    Fault_Case{"unaligned-below-readable", "PROGRAM_ERROR : EXCEPTION_ACCESS_VIOLATION",
               Every_Target & ~(Linux_S390x | Linux_Alpha)},
    Fault_Case{"guard-page", "STORAGE_ERROR : EXCEPTION_STACK_OVERFLOW", Every_Target},
    // Only x86, s390x, m68k and SPARC fault on an integer division by zero;
    // the other processors give a result (0, all ones or an undefined one).
    Fault_Case{"divide", "CONSTRAINT_ERROR : EXCEPTION_INT_DIVIDE_BY_ZERO",
               Linux_X86_64 | Linux_I686 | Linux_S390x | Linux_M68k | Linux_Sparc64 | Windows,
               false, false, Linux_Sparc64},
    // qemu-hppa stops the program at an illegal instruction or a break with
    // a message of its own ("EXCP_ILL exception", "EXCP_BREAK exception").
    Fault_Case{"illegal", "PROGRAM_ERROR : EXCEPTION_PRIV_INSTRUCTION", Every_Target,
               false, false, Linux_Hppa},
    // s390x has no breakpoint but a debugger's.
    Fault_Case{"trap", "PROGRAM_ERROR : EXCEPTION_SINGLE_STEP", Every_Target & ~Linux_S390x,
               false, false, Linux_Sparc64 | Linux_Hppa},
    Fault_Case{"bus", "CONSTRAINT_ERROR : EXCEPTION_DATATYPE_MISALIGNMENT", Every_Target},
    // On Linux a seccomp filter provokes it.
    Fault_Case{"other", "PROGRAM_ERROR : unhandled signal", Every_Target, false, true},
    // The fault handler's own stack has a guard beyond its far end: an
    // overrun faults instead of overwriting what lies there. (Not in a
    // sanitized build, whose leak checker reads every global, the guard too.)
    Fault_Case{"below-alternate-stack", "STORAGE_ERROR : stack overflow (or erroneous memory access)",
               Linux, true},
    // And the stack before that guard has its full size, whatever the page
    // size. (The undefined instruction after the read is the fault.)
    Fault_Case{"alternate-stack-full-size", "PROGRAM_ERROR : EXCEPTION_PRIV_INSTRUCTION", Linux,
               false, false, Linux_Hppa},
    // Exception codes that no Linux signal carries.
    Fault_Case{"int-overflow", "CONSTRAINT_ERROR : EXCEPTION_INT_OVERFLOW", Windows},
    Fault_Case{"array-bounds", "CONSTRAINT_ERROR : EXCEPTION_ARRAY_BOUNDS_EXCEEDED", Windows},
    Fault_Case{"invalid-disposition", "PROGRAM_ERROR : EXCEPTION_INVALID_DISPOSITION", Windows},
    Fault_Case{"noncontinuable", "PROGRAM_ERROR : EXCEPTION_NONCONTINUABLE_EXCEPTION", Windows},
    Fault_Case{"breakpoint", "PROGRAM_ERROR : unhandled signal", Windows},
    Fault_Case{"software", "PROGRAM_ERROR : unhandled signal", Windows}),
    Test_Name);
// clang-format on

}  // namespace
