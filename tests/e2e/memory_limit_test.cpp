// The program where memory is short: the limit of a memory control group
// (a container), a data limit, and a system that refuses the calls which
// map and shape the program stack. Ordinary runs and deep ranges complete;
// a recursion that the memory cannot back ends with the report, never with
// the OOM killer's SIGKILL or a crash.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/syscall.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/harness/dialogue.h"
#include "tests/harness/expect_run.h"
#include "tests/harness/memory_cgroup.h"
#include "tests/harness/program_runner.h"
#include "tests/harness/target.h"

namespace {

using namespace testing_support;  // the dialogue's pieces, the runner, the targets

constexpr std::size_t MiB = std::size_t{1} << 20;

const std::string Exhausting_Input = "1 2 0 2147483647";
const std::string Exhausting_Dialogue = Trial(1, 2, 1) + Echo(0, 2147483647) + "\n";

// Five trials of a range of `length` numbers: as many levels of recursion.
std::string Deep_Input(int length) { return Repeat("1 " + std::to_string(length + 1) + "\n", 5); }
std::string Deep_Dialogue(int length) { return Repeat(Trial(1, length + 1, 0), 5); }

struct Memory_Case {
  const char* name;
  Run_Options options;
  std::string out;
  std::string err;
  int status;
};

void PrintTo(const Memory_Case& memory, std::ostream* out) { *out << memory.name; }

class Memory_Test : public ::testing::TestWithParam<Memory_Case> {};

TEST_P(Memory_Test, CompletesOrReportsTheExhaustedStack) {
  const Memory_Case& memory = GetParam();
  if (!Is_Target(Linux_X86_64) || Sanitized_Build) GTEST_SKIP();
  if (memory.options.memory_limit) {
    if (const std::string why = Memory_Cgroup_Unavailable(); !why.empty()) GTEST_SKIP() << why;
  }
  Expect_Run(Run_Marrowquint(memory.options), memory.out, memory.err, memory.status);
}

std::string Case_Name(const ::testing::TestParamInfo<Memory_Case>& test) { return test.param.name; }

// The calls that map the program stack, guard it (an inaccessible page:
// the C library's own start needs mprotect to make pages read-only), choose
// its page sizes and commit it: refused, the program runs on the stack it
// was started with.
const std::vector<Refused_Call> No_Mapping = {{SYS_mmap, ENOMEM}};
const std::vector<Refused_Call> No_Guard = {{SYS_mprotect, ENOMEM, PROT_NONE, 2}};
const std::vector<Refused_Call> No_Residency = {{SYS_mincore, ENOMEM}};
const std::vector<Refused_Call> No_Advice = {{SYS_madvise, EINVAL}};
const std::vector<Refused_Call> None_Of_Them = {
    {SYS_mmap, ENOMEM}, {SYS_mprotect, ENOMEM, PROT_NONE, 2}, {SYS_mincore, ENOMEM},
    {SYS_madvise, EINVAL}};

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cgroups, Memory_Test, ::testing::Values(
    Memory_Case{"8_MiB", {.input = Ten_Numbers, .memory_limit = 8 * MiB},
        Ten_Numbers_Dialogue, "", 0},
    Memory_Case{"8_MiB_range_of_100000", {.input = Deep_Input(100000), .memory_limit = 8 * MiB},
        Deep_Dialogue(100000), "", 0},
    Memory_Case{"8_MiB_exhausts", {.input = Exhausting_Input, .memory_limit = 8 * MiB},
        Exhausting_Dialogue, Stack_Overflow, 1},
    Memory_Case{"12_MiB_exhausts", {.input = Exhausting_Input, .memory_limit = 12 * MiB},
        Exhausting_Dialogue, Stack_Overflow, 1},
    Memory_Case{"16_MiB_exhausts", {.input = Exhausting_Input, .memory_limit = 16 * MiB},
        Exhausting_Dialogue, Stack_Overflow, 1},
    Memory_Case{"24_MiB_exhausts", {.input = Exhausting_Input, .memory_limit = 24 * MiB},
        Exhausting_Dialogue, Stack_Overflow, 1},
    Memory_Case{"40_MiB_exhausts", {.input = Exhausting_Input, .memory_limit = 40 * MiB},
        Exhausting_Dialogue, Stack_Overflow, 1},
    // No huge pages given up, no stack committed ahead: still bounded.
    Memory_Case{"16_MiB_advice_refused_exhausts",
        {.input = Exhausting_Input, .memory_limit = 16 * MiB, .refused_calls = No_Advice},
        Exhausting_Dialogue, Stack_Overflow, 1},
    // The process's own stack, bounded the same way.
    Memory_Case{"16_MiB_mapping_refused_exhausts",
        {.input = Exhausting_Input, .memory_limit = 16 * MiB, .refused_calls = No_Mapping},
        Exhausting_Dialogue, Stack_Overflow, 1},
    // Standard error closed at the start: its descriptor, taken for a
    // moment by the group's files, is free again before the report.
    Memory_Case{"16_MiB_error_closed_exhausts",
        {.input = Exhausting_Input, .error_kind = Error_Kind::Closed, .memory_limit = 16 * MiB},
        Exhausting_Dialogue, "", 1},
    // The limit cannot be read: no descriptor is free for its files.
    Memory_Case{"40_MiB_no_free_descriptor_exhausts",
        {.input = Exhausting_Input, .descriptor_limit = 3, .memory_limit = 40 * MiB},
        Exhausting_Dialogue, Stack_Overflow, 1}),
    Case_Name);

// A data limit counts every private mapping, but not the stack the process
// started with, which the kernel grows up to the stack limit.
INSTANTIATE_TEST_SUITE_P(Data_Limits, Memory_Test, ::testing::Values(
    Memory_Case{"2_MiB_range_of_100000", {.input = Deep_Input(100000), .data_limit = 2 * MiB},
        Deep_Dialogue(100000), "", 0},
    Memory_Case{"2_MiB_exhausts", {.input = Exhausting_Input, .data_limit = 2 * MiB},
        Exhausting_Dialogue, Stack_Overflow, 1},
    Memory_Case{"1_MiB_range_of_10000", {.input = Deep_Input(10000), .data_limit = MiB},
        Deep_Dialogue(10000), "", 0},
    Memory_Case{"1_MiB_exhausts", {.input = Exhausting_Input, .data_limit = MiB},
        Exhausting_Dialogue, Stack_Overflow, 1},
    Memory_Case{"2_MiB_none_of_the_calls_range_of_100000",
        {.input = Deep_Input(100000), .data_limit = 2 * MiB, .refused_calls = None_Of_Them},
        Deep_Dialogue(100000), "", 0}),
    Case_Name);

// Each call refused, and all of them: the deepest stack that is left.
INSTANTIATE_TEST_SUITE_P(Refused_Calls, Memory_Test, ::testing::Values(
    Memory_Case{"mapping_range_of_100000",
        {.input = Deep_Input(100000), .refused_calls = No_Mapping}, Deep_Dialogue(100000), "", 0},
    Memory_Case{"mapping_exhausts",
        {.input = Exhausting_Input, .refused_calls = No_Mapping}, Exhausting_Dialogue,
        Stack_Overflow, 1},
    Memory_Case{"guard_range_of_100000",
        {.input = Deep_Input(100000), .refused_calls = No_Guard}, Deep_Dialogue(100000), "", 0},
    Memory_Case{"guard_exhausts",
        {.input = Exhausting_Input, .refused_calls = No_Guard}, Exhausting_Dialogue,
        Stack_Overflow, 1},
    Memory_Case{"residency_range_of_100000",
        {.input = Deep_Input(100000), .refused_calls = No_Residency}, Deep_Dialogue(100000), "",
        0},
    Memory_Case{"advice_exhausts",
        {.input = Exhausting_Input, .refused_calls = No_Advice}, Exhausting_Dialogue,
        Stack_Overflow, 1},
    Memory_Case{"all_1_MiB_data_range_of_10000",
        {.input = Deep_Input(10000), .data_limit = MiB, .refused_calls = None_Of_Them},
        Deep_Dialogue(10000), "", 0},
    Memory_Case{"all_1_MiB_data_exhausts",
        {.input = Exhausting_Input, .data_limit = MiB, .refused_calls = None_Of_Them},
        Exhausting_Dialogue, Stack_Overflow, 1},
    Memory_Case{"all_stack_64_KiB_exhausts",
        {.input = Exhausting_Input, .stack_limit = 64 * 1024, .refused_calls = None_Of_Them},
        Exhausting_Dialogue, Stack_Overflow, 1}),
    Case_Name);
// clang-format on

}  // namespace
