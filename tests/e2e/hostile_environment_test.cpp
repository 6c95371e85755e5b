// The program in the environments a careful operator meets: streams left
// non-blocking by another program, resource limits, closed descriptors,
// fault signals blocked, ignored or sent from outside, a system that
// refuses what the start needs. Nothing is lost and nothing crashes: each
// run ends as on ordinary streams, or, for a signal sent from outside, as
// that signal's default action ends a process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>

#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "tests/harness/dialogue.h"
#include "tests/harness/expect_run.h"
#include "tests/harness/program_runner.h"
#include "tests/harness/target.h"

namespace {

using namespace testing_support;  // the dialogue's pieces, the runner, the targets

bool Applies(Targets targets, bool unsanitized_only = false) {
  return Is_Target(targets) && !(unsanitized_only && Sanitized_Build);
}

const std::string Negative_Pair = "-1 -1";
const std::string Negative_Pair_Dialogue = Echo(-1, -1) + "\n";
const std::string Exhausting_Input = "1 2 0 2147483647";
const std::string Exhausting_Dialogue = Trial(1, 2, 1) + Echo(0, 2147483647) + "\n";

struct Environment_Case {
  const char* name;
  Run_Options options;
  std::string out;
  std::string err;
  int status;
  Targets targets;
  bool unsanitized_only = false;
};

void PrintTo(const Environment_Case& environment, std::ostream* out) { *out << environment.name; }

class Environment_Test : public ::testing::TestWithParam<Environment_Case> {};

TEST_P(Environment_Test, EndsAsOnOrdinaryStreams) {
  const Environment_Case& environment = GetParam();
  if (!Applies(environment.targets, environment.unsanitized_only)) GTEST_SKIP();
  Expect_Run(Run_Marrowquint(environment.options), environment.out, environment.err,
             environment.status);
}

std::string Case_Name(const ::testing::TestParamInfo<Environment_Case>& test) {
  return test.param.name;
}

constexpr rlim_t MiB = rlim_t{1} << 20;

// Address space for the program's own image and the C library's start, with
// the alternate signal stack, and not much more (64 KiB less fails). Built
// against libc++, the program is some 110 KiB larger: its exception runtime
// brings a demangler of its own. The program is built with the same C++
// library as this suite.
#ifdef _LIBCPP_VERSION
constexpr rlim_t Start_Address_Space = 1664 * 1024;
#else
constexpr rlim_t Start_Address_Space = 1536 * 1024;
#endif

// clang-format off
INSTANTIATE_TEST_SUITE_P(Streams, Environment_Test, ::testing::Values(
    // Non-blocking streams are waited on, never taken for failed ones.
    Environment_Case{"input_nonblocking_and_late",
        {.input = Ten_Numbers, .input_kind = Input_Kind::Late_Nonblocking_Pipe},
        Ten_Numbers_Dialogue, "", 0, Linux},
    Environment_Case{"output_nonblocking_and_full",
        {.input = Ten_Numbers, .output_kind = Output_Kind::Full_Nonblocking_Pipe},
        Ten_Numbers_Dialogue, "", 0, Linux},
    Environment_Case{"error_nonblocking_and_full",
        {.input = Negative_Pair, .error_kind = Error_Kind::Full_Nonblocking_Pipe},
        Negative_Pair_Dialogue, Constraint, 1, Linux},
    Environment_Case{"all_three_nonblocking",
        {.input = Negative_Pair, .input_kind = Input_Kind::Late_Nonblocking_Pipe,
         .output_kind = Output_Kind::Full_Nonblocking_Pipe,
         .error_kind = Error_Kind::Full_Nonblocking_Pipe},
        Negative_Pair_Dialogue, Constraint, 1, Linux},
    // A stream closed at the start stays closed: the program opens nothing
    // that could take its place. (Wine cannot start a program with two of
    // them closed: its own descriptors take their numbers. One closed stream
    // at a time is a case of every target, in program_test.cpp.)
    Environment_Case{"input_and_output_closed",
        {.input_kind = Input_Kind::Closed, .output_kind = Output_Kind::Closed},
        "", Write_Failed, 1, Linux},
    Environment_Case{"input_and_error_closed",
        {.input_kind = Input_Kind::Closed, .error_kind = Error_Kind::Closed},
        Prompt + "\n", "", 1, Linux},
    Environment_Case{"output_and_error_closed",
        {.input = Ten_Numbers, .output_kind = Output_Kind::Closed, .error_kind = Error_Kind::Closed},
        "", "", 1, Linux},
    Environment_Case{"all_three_closed",
        {.input_kind = Input_Kind::Closed, .output_kind = Output_Kind::Closed,
         .error_kind = Error_Kind::Closed},
        "", "", 1, Linux}),
    Case_Name);

INSTANTIATE_TEST_SUITE_P(Limits, Environment_Test, ::testing::Values(
    // Not one descriptor free: the program needs none.
    Environment_Case{"no_free_descriptor",
        {.input = Ten_Numbers, .descriptor_limit = 3},
        Ten_Numbers_Dialogue, "", 0, Linux_X86_64, true},
    Environment_Case{"no_free_descriptor_exhausts",
        {.input = Exhausting_Input, .descriptor_limit = 3},
        Exhausting_Dialogue, Stack_Overflow, 1, Linux_X86_64, true},
    // No descriptor budget at all: non-blocking streams are still waited on.
    Environment_Case{"no_descriptor_budget_input_nonblocking_and_late",
        {.input = Ten_Numbers, .input_kind = Input_Kind::Late_Nonblocking_Pipe,
         .descriptor_limit = 0},
        Ten_Numbers_Dialogue, "", 0, Linux_X86_64, true},
    Environment_Case{"no_descriptor_budget_output_nonblocking_and_full",
        {.input = Ten_Numbers, .output_kind = Output_Kind::Full_Nonblocking_Pipe,
         .descriptor_limit = 0},
        Ten_Numbers_Dialogue, "", 0, Linux_X86_64, true},
    // No room for the 32 MiB stack: ordinary runs complete, and exhaustion
    // is still reported, whatever the stack limit.
    Environment_Case{"address_space_30000_KiB",
        {.input = Ten_Numbers, .address_space_limit = 30000 * 1024},
        Ten_Numbers_Dialogue, "", 0, Linux_X86_64, true},
    Environment_Case{"address_space_30000_KiB_exhausts",
        {.input = Exhausting_Input, .address_space_limit = 30000 * 1024},
        Exhausting_Dialogue, Stack_Overflow, 1, Linux_X86_64, true},
    // Room for the program's image and the C library's start alone: a
    // normal run completes on the stack it was started with.
    Environment_Case{"address_space_for_the_start",
        {.input = Ten_Numbers, .address_space_limit = Start_Address_Space},
        Ten_Numbers_Dialogue, "", 0, Linux_X86_64, true},
    // Room for the full 32 MiB stack, but not for the extra that lines its
    // top up with a huge page: the full size is mapped all the same, and a
    // range that needs more than half of it (16 bytes a level) completes.
    Environment_Case{"address_space_34_MiB_range_of_1500000",
        {.input = Repeat("1 1500001\n", 5), .address_space_limit = 34 * MiB},
        Repeat(Trial(1, 1500001, 0), 5), "", 0, Linux_X86_64, true},
    Environment_Case{"address_space_6_MiB_exhausts",
        {.input = Exhausting_Input, .address_space_limit = 6 * MiB},
        Exhausting_Dialogue, Stack_Overflow, 1, Linux_X86_64, true},
    Environment_Case{"address_space_4_MiB",
        {.input = Ten_Numbers, .address_space_limit = 4 * MiB},
        Ten_Numbers_Dialogue, "", 0, Linux_X86_64, true},
    Environment_Case{"address_space_4_MiB_exhausts",
        {.input = Exhausting_Input, .address_space_limit = 4 * MiB},
        Exhausting_Dialogue, Stack_Overflow, 1, Linux_X86_64, true},
    Environment_Case{"address_space_4_MiB_stack_64_KiB_exhausts",
        {.input = Exhausting_Input, .stack_limit = 64 * 1024, .address_space_limit = 4 * MiB},
        Exhausting_Dialogue, Stack_Overflow, 1, Linux_X86_64, true},
    Environment_Case{"address_space_4_MiB_stack_unlimited_exhausts",
        {.input = Exhausting_Input, .stack_limit = RLIM_INFINITY, .address_space_limit = 4 * MiB,
         .descriptor_limit = 3},
        Exhausting_Dialogue, Stack_Overflow, 1, Linux_X86_64, true}),
    Case_Name);

// The start needs its fault handler and its signal dispositions; when the
// system refuses them the program does not start, and says why.
// Every call that opens a file, made to end the program.
const std::vector<Refused_Call> Opening_Ends_It = {
    {SYS_open, Refused_Call::Ends_The_Process},
    {SYS_openat, Refused_Call::Ends_The_Process},
    {SYS_openat2, Refused_Call::Ends_The_Process}};

INSTANTIATE_TEST_SUITE_P(Refused, Environment_Test, ::testing::Values(
    // A run that never goes deep opens no file, the memory group's and the
    // kernel's huge page size among them: a recursion of 20,000 levels
    // stays within the stack's first stretch.
    Environment_Case{"no_file_opened",
        {.input = Ten_Numbers, .refused_calls = Opening_Ends_It},
        Ten_Numbers_Dialogue, "", 0, Linux_X86_64, true},
    Environment_Case{"no_file_opened_range_of_20000",
        {.input = Repeat("1 20001\n", 5), .refused_calls = Opening_Ends_It},
        Repeat(Trial(1, 20001, 0), 5), "", 0, Linux_X86_64, true},
    Environment_Case{"sigaltstack_refused",
        {.input = Ten_Numbers, .refused_calls = {Refused_Call{SYS_sigaltstack, ENOMEM}}},
        "", Report("PROGRAM_ERROR", "fault handler not installed: sigaltstack failed"), 1,
        Linux_X86_64, true},
    Environment_Case{"sigaction_refused",
        {.input = Ten_Numbers, .refused_calls = {Refused_Call{SYS_rt_sigaction, EINVAL, SIGBUS}}},
        "", Report("PROGRAM_ERROR", "fault handler not installed: sigaction failed"), 1,
        Linux_X86_64, true},
    Environment_Case{"unblocking_refused",
        {.input = Ten_Numbers, .refused_calls = {Refused_Call{SYS_rt_sigprocmask, EINVAL, SIG_UNBLOCK}}},
        "", Report("PROGRAM_ERROR", "fault handler not installed: pthread_sigmask failed"), 1,
        Linux_X86_64, true},
    Environment_Case{"ignoring_sigpipe_refused",
        {.input = Ten_Numbers, .refused_calls = {Refused_Call{SYS_rt_sigaction, EINVAL, SIGPIPE}}},
        "", Report("PROGRAM_ERROR", "standard streams not prepared: sigaction failed"), 1,
        Linux_X86_64, true},
    // What the program can do without needs no refusal report.
    Environment_Case{"polling_refused",
        {.input = Ten_Numbers, .input_kind = Input_Kind::Late_Nonblocking_Pipe,
         .output_kind = Output_Kind::Full_Nonblocking_Pipe,
         .refused_calls = {Refused_Call{SYS_poll, EINVAL}, Refused_Call{SYS_ppoll, EINVAL}}},
        Ten_Numbers_Dialogue, "", 0, Linux_X86_64, true},
    Environment_Case{"status_query_refused",
        {.input = Ten_Numbers, .input_kind = Input_Kind::Regular_File,
         .refused_calls = {Refused_Call{SYS_fstat, EACCES}, Refused_Call{SYS_newfstatat, EACCES}}},
        Ten_Numbers_Dialogue, "", 0, Linux_X86_64, true}),
    Case_Name);
// clang-format on

// A file-size limit on standard output fails the write that reaches it,
// exactly as a device that refuses every write would at that point of the
// dialogue: what fits is written, then the report. Never SIGXFSZ.
struct Write {
  std::string bytes;
  bool line_end;  // New_Line's single-character write, not a block
};

std::vector<Write> Writes_Of_Ten_Numbers_Dialogue() {
  const int pairs[5][3] = {{3, 6, 60}, {5, 5, 1}, {6, 3, -1}, {0, 0, 1}, {0, 4, 0}};
  std::vector<Write> writes;
  for (const auto& [first, second, result] : pairs) {
    for (int prompt = 0; prompt < 2; ++prompt) {
      writes.push_back({Prompt, false});
      writes.push_back({"\n", true});
    }
    for (const std::string& block :
         {std::string(" for the integers: "), Field(first), std::string(" and: "), Field(second),
          std::string(" the result is:  "), Field(result)}) {
      writes.push_back({block, false});
    }
    writes.push_back({"\n", true});
  }
  return writes;
}

// The report for a limit of `size` bytes: none when the dialogue fits. A
// failed block write at the start of a line is DEVICE_ERROR; anywhere else
// the clean-up's line terminator fails too, and PROGRAM_ERROR replaces it.
std::string Report_At_Size_Limit(std::size_t size) {
  std::size_t offset = 0;
  bool at_line_start = true;
  for (const Write& write : Writes_Of_Ten_Numbers_Dialogue()) {
    if (offset + write.bytes.size() > size) {
      if (!write.line_end && at_line_start) return Write_Failed;
      return Report("PROGRAM_ERROR", "a-textio:1194");
    }
    offset += write.bytes.size();
    at_line_start = write.line_end;
  }
  return "";
}

class File_Size_Limit_Test : public ::testing::TestWithParam<std::size_t> {};

TEST_P(File_Size_Limit_Test, FailsTheWriteThatReachesIt) {
  if (!Applies(Linux)) GTEST_SKIP();
  const std::size_t size = GetParam();
  const std::string report = Report_At_Size_Limit(size);
  Expect_Run(Run_Marrowquint(
                 {.input = Ten_Numbers, .error_kind = Error_Kind::Pipe, .file_size_limit = size}),
             Ten_Numbers_Dialogue.substr(0, size), report, report.empty() ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Bytes, File_Size_Limit_Test,
                         ::testing::Values(0, 1, 25, 26, 40, 51, 52, 64, 80, 116, 117, 128, 639,
                                           640));

// A fault signal is a fault only when the processor raised it. One sent by
// another process ends the program as its default action would: no report.
// It is sent while the program waits for the second number of a trial.
const std::string Both_Prompts = Prompt + "\n" + Prompt;
const std::string Rest_Of_Ten_Numbers = "6\n5 5\n6 3\n0 0\n0 4\n";

class Sent_Fault_Signal_Test : public ::testing::TestWithParam<int> {};

TEST_P(Sent_Fault_Signal_Test, EndsTheProgramByItsDefaultAction) {
  if (!Applies(Linux_X86_64)) GTEST_SKIP();
  const Run_Result run =
      Run_Marrowquint({.input = "3\n", .sent_signal = Sent_Signal{GetParam(), Both_Prompts, ""}});
  EXPECT_EQ(run.signal, GetParam());
  EXPECT_EQ(run.out, Both_Prompts);
  EXPECT_EQ(run.err, "");
}

// The first process of a PID namespace (a container's entry point) is the
// exception: there a signal's default action is to ignore it, and the
// dialogue goes on.
TEST_P(Sent_Fault_Signal_Test, IsIgnoredByTheFirstProcessOfAPidNamespace) {
  if (!Applies(Linux_X86_64, true)) GTEST_SKIP();
  if (const std::string why = Namespace_Init_Unavailable(); !why.empty()) GTEST_SKIP() << why;
  const Run_Result run = Run_Marrowquint(
      {.input = "3\n",
       .sent_signal = Sent_Signal{GetParam(), Both_Prompts, Rest_Of_Ten_Numbers},
       .as_namespace_init = true});
  Expect_Run(run, Ten_Numbers_Dialogue, "", 0);
}

// A fault signal pending when the program starts (queued while its launcher
// blocked it, as the processor would report a fault) is no fault of the
// program's: it is not reported, and the dialogue goes on.
TEST_P(Sent_Fault_Signal_Test, PendingAtTheStartIsNoFault) {
  if (!Applies(Linux_X86_64, true)) GTEST_SKIP();
  Expect_Run(Run_Marrowquint({.input = Ten_Numbers, .pending_signals = {GetParam()}}),
             Ten_Numbers_Dialogue, "", 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, Sent_Fault_Signal_Test,
                         ::testing::Values(SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS));

// Sent at any moment, a fault signal either comes too late to matter or
// ends the program, leaving at most the beginning of the one report. The
// moments are points of the program's output, from before its first byte
// to after its last.
// (A sanitized build's runtime takes such a signal itself while it starts.)
TEST(Sent_Fault_Signal, AtAnyMomentLeavesAtMostTheOneReport) {
  if (!Applies(Linux_X86_64, true)) GTEST_SKIP();
  std::mt19937 random(20261214);
  std::uniform_int_distribution<std::size_t> moment(0, Exhausting_Dialogue.size());
  for (int run_number = 0; run_number < 25; ++run_number) {
    const Run_Result run = Run_Marrowquint(
        {.input = Exhausting_Input,
         .sent_signal = Sent_Signal{SIGSEGV, Exhausting_Dialogue.substr(0, moment(random))}});
    if (run.signal == 0) {
      Expect_Run(run, Exhausting_Dialogue, Stack_Overflow, 1);
      continue;
    }
    EXPECT_EQ(run.signal, SIGSEGV);
    EXPECT_EQ(Exhausting_Dialogue.substr(0, run.out.size()), run.out);
    EXPECT_EQ(Stack_Overflow.substr(0, run.err.size()), run.err);
  }
}

// Fault signals that the parent blocked or ignored are the program's again:
// a real fault is reported.
TEST(Fault_Signals, BlockedOrIgnoredByTheParentAreStillReported) {
  if (!Applies(Linux)) GTEST_SKIP();
  const std::vector<int> faults = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};
  const std::string program = Program_Path("MARROWQUINT_FAULT_PROGRAM", MARROWQUINT_FAULT_PROGRAM);
  for (const bool blocked : {true, false}) {
    Run_Options options{.arguments = {"null"}};
    (blocked ? options.blocked_signals : options.ignored_signals) = faults;
    const Run_Result run = Run_Program(program, options);
    EXPECT_EQ(run.out, "before the fault\n") << (blocked ? "blocked" : "ignored");
    EXPECT_EQ(run.err, Report("PROGRAM_ERROR", "EXCEPTION_ACCESS_VIOLATION"));
    EXPECT_EQ(run.exit_status, 1);
  }
}

// Faults where the error machinery itself is at work (the fault program's
// in-cleanup and in-report): the clean-up's handler takes a fault within its
// reach, and a fault while the report is written starts no second one.
// The in-cleanup fault lies in the C runtime (its fputc on an inaccessible
// stream); 32-bit Windows cannot unwind the system's frames, and on 32-bit
// Arm the fault is fputc's first instruction, in its prologue, which the
// Arm exception tables do not describe; and qemu's user-mode emulation
// returns from a 64-bit PowerPC signal handler through a trampoline of its
// own, which the unwinder does not take for a signal frame; nor does the
// unwinder pass the signal frame that qemu-hppa makes (a static program that
// throws from a SIGSEGV handler ends in terminate there). There the fault
// is reported as it is, unhandled, without the clean-up's PROGRAM_ERROR.
// On m68k the C library's fputc first touches the stream with a byte test
// of its flags' last byte, an address that is no multiple of 4: the fault's
// message is an access violation's.
TEST(Fault_On_The_Error_Path, InTheCleanUpIsTakenByItsHandler) {
  const Run_Result run =
      Run_Program(Program_Path("MARROWQUINT_FAULT_PROGRAM", MARROWQUINT_FAULT_PROGRAM),
                  {.arguments = {"in-cleanup"}});
  const bool unwinds_from_the_fault =
      !Is_Target(Windows_X86 | Linux_Arm) &&
      !(Is_Target(Linux_Powerpc64le | Linux_Powerpc64 | Linux_Hppa) && Runs_Under_Emulator());
  const std::string kind = unwinds_from_the_fault ? "PROGRAM_ERROR" : "STORAGE_ERROR";
  const std::string message = Is_Target(Linux_M68k) ? "EXCEPTION_ACCESS_VIOLATION"
                                                    : "stack overflow (or erroneous memory access)";
  Expect_Run(run, "before the fault", Report(kind, message), 1);
}

TEST(Fault_On_The_Error_Path, InTheReportStartsNoSecondReport) {
  const Run_Result run =
      Run_Program(Program_Path("MARROWQUINT_FAULT_PROGRAM", MARROWQUINT_FAULT_PROGRAM),
                  {.arguments = {"in-report"}});
  Expect_Run(run, "before the fault\n", "", 1);
}

}  // namespace
