// The built program run as a process, its output compared byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "tests/harness/dialogue.h"
#include "tests/harness/expect_run.h"
#include "tests/harness/program_runner.h"
#include "tests/harness/target.h"

namespace {

using namespace testing_support;  // the dialogue's pieces
using testing_support::Every_Target;
using testing_support::Input_Kind;
using testing_support::Is_Target;
using testing_support::Linux;
using testing_support::Output_Kind;
using testing_support::Run_Options;
using testing_support::Run_Result;
using testing_support::Targets;
using testing_support::Text_Mode;
using testing_support::Windows;

TEST(Dialogue, FiveTrialsWriteExactly640Characters) {
  ASSERT_EQ(Ten_Numbers_Dialogue.size(), 640u);
  for (const Input_Kind kind : {Input_Kind::Pipe, Input_Kind::Regular_File}) {
    const Run_Result run = Run_Marrowquint(
        {.arguments = {"-x", "--help", "file"}, .input = Ten_Numbers, .input_kind = kind});
    Expect_Run(run, Ten_Numbers_Dialogue, "", 0);
  }
}

TEST(Dialogue, SurplusNumbersFeedLaterReadsAndTheLastNeedsNoTerminator) {
  Expect_Run(Run_With_Input("1 14 1 18 46341\n46343 65536 65538 2147483646 2147483647"),
             Trial(1, 14, 1932053504) + Trial(1, 18, -288522240) +
                 Trial(46341, 46343, -2147432674) + Trial(65536, 65538, 65536) +
                 Trial(2147483646, 2147483647, 2147483646),
             "", 0);
}

TEST(Dialogue, LiteralsOfEveryKindAreEchoedAsTheirValues) {
  Expect_Run(Run_With_Input("16#FF# 8:17: 1E3 +1_000\n\t 2#1010#e1 0E99999 -0 007 1 2147483647\n"),
             Trial(255, 15, -1) + Trial(1000, 1000, 1) + Trial(20, 0, -1) + Trial(0, 7, 0) +
                 Echo(1, 2147483647) + "\n",
             Stack_Overflow, 1);
}

// Standard input is a text stream: on Windows a CR LF is a line end like LF;
// elsewhere the CR is a character like any other, and no literal takes it.
TEST(Dialogue, CrLfIsALineEndOnWindowsOnly) {
  const Run_Result run = Run_With_Input("3\r\n6\r\n5 5\r\n6 3\r\n0 0\r\n0 4\r\n");
  if (Is_Target(Windows)) {
    Expect_Run(run, Ten_Numbers_Dialogue, "", 0);
  } else {
    Expect_Run(run, Prompt + "\n" + Prompt + "\n", Bad_Literal, 1);
  }
}

struct Failing_Run {
  const char* name;
  std::string input;
  std::string out;  // before the clean-up's line terminator
  std::string err;
};

void PrintTo(const Failing_Run& run, std::ostream* out) { *out << run.name; }

class Failing_Run_Test : public ::testing::TestWithParam<Failing_Run> {};

TEST_P(Failing_Run_Test, EndsTheOpenLineThenReports) {
  const Failing_Run& failing = GetParam();
  Expect_Run(Run_With_Input(failing.input), failing.out + "\n", failing.err, 1);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Inputs, Failing_Run_Test, ::testing::Values(
    Failing_Run{"negative_second", "3\n-6\n", Echo(3, -6), Constraint},
    Failing_Run{"negative_first", "-3 6", Echo(-3, 6), Constraint},
    Failing_Run{"both_negative", "-3 -6", Echo(-3, -6), Constraint},
    Failing_Run{"smallest_integer", "-2147483648 0", Echo(-2147483648LL, 0), Constraint},
    Failing_Run{"not_a_number", "abc", Prompt, Bad_Literal},
    Failing_Run{"out_of_range", "1 2147483648", Prompt + "\n" + Prompt, Bad_Literal},
    Failing_Run{"left_over", "16#\n", Prompt, Left_Over},
    Failing_Run{"after_a_literal", "12abc 3", Prompt + "\n" + Prompt, Bad_Literal},
    Failing_Run{"empty_input", "", Prompt, Input_Ended},
    Failing_Run{"blank_input", " \n\t\n", Prompt, Input_Ended},
    Failing_Run{"ends_after_four", "1 2 3 4\n", Trial(1, 2, 1) + Trial(3, 4, 3) + Prompt,
                Input_Ended},
    Failing_Run{"exhausts_from_zero", "0 2147483647", Echo(0, 2147483647), Stack_Overflow},
    Failing_Run{"exhausts_from_one", "1 5000000", Echo(1, 5000000), Stack_Overflow},
    Failing_Run{"exhausts_in_second_trial", "1 2\n0 2147483647\n",
                Trial(1, 2, 1) + Echo(0, 2147483647), Stack_Overflow}));
// clang-format on

TEST(Device_Errors, UnwritableOutputIsReportedAsAWriteFailure) {
  for (const Output_Kind kind : {Output_Kind::Full, Output_Kind::Closed}) {
    const Run_Result run = Run_Marrowquint({.input = Ten_Numbers, .output_kind = kind});
    Expect_Run(run, "", Write_Failed, 1);
  }
}

TEST(Device_Errors, LineTerminatorThatCannotBeWrittenBecomesProgramError) {
  const Run_Result run =
      Run_Marrowquint({.input = "3\n", .output_kind = Output_Kind::Reader_Gone_After_Prompt});
  Expect_Run(run, Prompt, Report("PROGRAM_ERROR", "a-textio:1194"), 1);
}

TEST(Device_Errors, UnreadableInputIsReportedAsAReadFailure) {
  for (const Input_Kind kind : {Input_Kind::Closed, Input_Kind::Directory}) {
    const Run_Result run = Run_Marrowquint({.input_kind = kind});
    Expect_Run(run, Prompt + "\n", Read_Failed, 1);
  }
}

TEST(Device_Errors, ClosedStandardErrorLosesTheReportButNotTheStatus) {
  const Run_Result run = Run_Marrowquint({.input = "-1 -1", .error_kind = Error_Kind::Closed});
  Expect_Run(run, Echo(-1, -1) + "\n", "", 1);
}

// The program's stack is its own, whatever stack limit it was started with
// and whoever started it. Limits and users are Linux matters: a Windows
// program's stack is reserved by its executable.
struct Stack_Case {
  const char* name;
  std::optional<rlim_t> limit;  // none: the limit that the tests run with
  bool as_unprivileged_user;
  Targets targets;
};

void PrintTo(const Stack_Case& stack, std::ostream* out) { *out << stack.name; }

class Stack_Test : public ::testing::TestWithParam<Stack_Case> {};

// A range deeper than an 8 MiB stack could hold, and well within the
// program stack: 520,000 levels of 8 to 64 bytes, or 100,000 where a level
// takes more: on s390x each keeps the 160-byte register save area of its
// call, on big-endian 64-bit PowerPC (ELFv1) the 112-byte minimum frame,
// on 64-bit SPARC the 176-byte save area of a register window.
int Deep_Range_Limit() {
  return Is_Target(Linux_S390x | Linux_Powerpc64 | Linux_Sparc64) ? 100001 : 520001;
}

TEST_P(Stack_Test, DeepRangesCompleteAndTooDeepOnesExhaust) {
  const Stack_Case& stack = GetParam();
  if (!Is_Target(stack.targets)) GTEST_SKIP() << "not a case of " << testing_support::Target_Name();
  const int limit = Deep_Range_Limit();
  Run_Options run{.input = Repeat("1 " + std::to_string(limit) + "\n", 5),
                  .stack_limit = stack.limit,
                  .as_unprivileged_user = stack.as_unprivileged_user};
  Expect_Run(Run_Marrowquint(run), Repeat(Trial(1, limit, 0), 5), "", 0);
  run.input = "1 2 0 2147483647";
  Expect_Run(Run_Marrowquint(run), Trial(1, 2, 1) + Echo(0, 2147483647) + "\n", Stack_Overflow, 1);
}

constexpr rlim_t MiB = rlim_t{1} << 20;

// clang-format off
INSTANTIATE_TEST_SUITE_P(Limits, Stack_Test, ::testing::Values(
    Stack_Case{"as_started", std::nullopt, false, Every_Target},
    Stack_Case{"1_MiB", 1 * MiB, false, Linux},
    Stack_Case{"8_MiB", 8 * MiB, false, Linux},
    Stack_Case{"unlimited", RLIM_INFINITY, false, Linux},
    Stack_Case{"1_MiB_unprivileged", 1 * MiB, true, Linux},
    Stack_Case{"8_MiB_unprivileged", 8 * MiB, true, Linux},
    Stack_Case{"unlimited_unprivileged", RLIM_INFINITY, true, Linux}),
    [](const auto& test) { return std::string(test.param.name); });
// clang-format on

}  // namespace
