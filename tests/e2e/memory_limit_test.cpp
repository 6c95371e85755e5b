// The program where memory is short: the limit of a memory control group
// (a container), a data limit, and a system that refuses the calls which
// map and shape the program stack. Ordinary runs and deep ranges complete;
// a recursion that the memory cannot back ends with the report, never with
// the OOM killer's SIGKILL or a crash.
//
// The groups are real ones of this machine's cgroup version, and made-up
// ones that the program alone sees, of either version (a range of
// 1,500,000 levels takes some 24 MB of stack, and completes where nothing
// bounds it). A group's file cache is memory the kernel takes back: a group
// full of it still lets a deep range complete.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/syscall.h>

#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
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
  if (memory.options.made_up_groups) {
    if (const std::string why = Made_Up_Groups_Unavailable(); !why.empty()) GTEST_SKIP() << why;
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
const std::vector<Refused_Call> No_Advice = {{SYS_madvise, EINVAL}};
const std::vector<Refused_Call> None_Of_Them = {
    {SYS_mmap, ENOMEM}, {SYS_mprotect, ENOMEM, PROT_NONE, 2}, {SYS_madvise, EINVAL}};

// Made-up groups: the mount table's lines, and the groups' files. The real
// groups below run on this machine's cgroup version and, in the test
// machine, on a real cgroup v2 (make test-cgroup-v2); the made-up ones are
// for what a real kernel cannot be made to show here: exact statistics (a
// group mostly cache, lists without cache), a hierarchy of either version
// beside the other, mounts covered by later ones, mount lines and group
// paths longer than the harness can make for real.
const std::string Root_Mount = "22 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n";

std::string V2_Mount(const std::string& root, const std::string& point) {
  return "30 22 0:26 " + root + " " + point +
         " rw,nosuid,nodev,noexec,relatime shared:4 - cgroup2 cgroup2 rw,nsdelegate\n";
}

std::string V1_Memory_Mount(const std::string& root, const std::string& point) {
  return "35 22 0:31 " + root + " " + point +
         " rw,nosuid,nodev,noexec,relatime shared:15 - cgroup cgroup rw,memory\n";
}

std::string Tmpfs_Mount(const std::string& point) {
  return "40 22 0:40 / " + point + " rw,relatime - tmpfs tmpfs rw\n";
}

Made_Up_File Text(const std::string& path, const std::string& text) { return {path, text, {}}; }
Made_Up_File Live(const std::string& path, Group_File file) { return {path, "", file}; }

// A v2 group of the program's own, or of its parent, that allows 8 MiB,
// and what the program and its real group use, read as it goes.
std::vector<Made_Up_File> V2_Group_Files(const std::string& folder, const std::string& limit) {
  return {Text(folder + "/memory.max", limit + "\n"),
          Live(folder + "/memory.current", Group_File::Usage),
          Live(folder + "/memory.stat", Group_File::Statistics)};
}

Made_Up_Groups V2_Own_8_MiB() {
  return {"0::/box/run\n", Root_Mount + V2_Mount("/", "{tree}"),
          V2_Group_Files("box/run", "8388608")};
}

// The limit is on the group above; a second mount shows the program's group
// alone, where no limit is in sight.
Made_Up_Groups V2_Parent_8_MiB() {
  Made_Up_Groups groups{"0::/box/run\n",
                        Root_Mount + V2_Mount("/", "{tree}/all") + V2_Mount("/box/run", "{tree}/own"),
                        V2_Group_Files("all/box", "8388608")};
  for (const std::string folder : {"all/box/run", "own"}) {
    for (Made_Up_File& file : V2_Group_Files(folder, "max")) groups.files.push_back(file);
  }
  return groups;
}

// A cgroup namespace without a mount of its own: its root is "/", and the
// hierarchy's mount shows the level above it, where the group whose
// cgroup.procs lists the program lies among others.
Made_Up_Groups V2_Namespace_Without_Its_Own_Mount_8_MiB() {
  Made_Up_Groups groups{"0::/\n", Root_Mount + V2_Mount("/..", "{tree}"),
                        V2_Group_Files("box", "8388608")};
  groups.files.push_back(Live("box/cgroup.procs", Group_File::Processes));
  for (const Made_Up_File& file : V2_Group_Files("other", "max")) groups.files.push_back(file);
  groups.files.push_back(Text("other/cgroup.procs", "1\n"));
  return groups;
}

// A group path of four names of 255 bytes, 1,063 bytes in all.
Made_Up_Groups V2_Long_Path_8_MiB() {
  std::string path;
  for (const char name : {'a', 'b', 'c', 'd'}) path += "/" + std::string(255, name);
  return {"0::" + path + "\n", Root_Mount + V2_Mount("/", "{tree}"),
          V2_Group_Files(path.substr(1), "8388608")};
}

// A process of a cgroup namespace that the host moved to a group beside
// the namespace's root: its group reads "/../sibling". The mount's root
// leads out of the namespace alike ("/..") and shows it directly.
Made_Up_Groups V2_Moved_Beside_The_Namespace_8_MiB() {
  Made_Up_Groups groups{"0::/../sibling\n", Root_Mount + V2_Mount("/..", "{tree}"),
                        V2_Group_Files("sibling", "8388608")};
  for (const Made_Up_File& file : V2_Group_Files("own", "max")) groups.files.push_back(file);
  return groups;
}

// The same below a mount whose root lies two levels up ("/../.."): the
// group is the one named "sibling" below an unnamed level whose
// cgroup.procs lists the program.
Made_Up_Groups V2_Moved_Beside_The_Namespace_Below_An_Unnamed_Level_8_MiB() {
  Made_Up_Groups groups{"0::/../sibling\n", Root_Mount + V2_Mount("/../..", "{tree}"),
                        V2_Group_Files("pod/sibling", "8388608")};
  groups.files.push_back(Live("pod/sibling/cgroup.procs", Group_File::Processes));
  for (const Made_Up_File& file : V2_Group_Files("other/sibling", "max")) {
    groups.files.push_back(file);
  }
  groups.files.push_back(Text("other/sibling/cgroup.procs", "1\n"));
  return groups;
}

// A mount line of some 32 KiB, two paths of 4,000 bytes with every byte
// escaped as four, before the mount of the hierarchy: the table is read
// whole all the same.
Made_Up_Groups V2_Long_Mount_Line_Before_8_MiB() {
  std::string escaped;
  for (int name = 0; name < 16; ++name) {
    escaped += "/";
    for (int byte = 0; byte < 250; ++byte) escaped += "\\040";
  }
  const std::string long_line =
      "41 22 0:41 " + escaped + " /mnt" + escaped + " rw,relatime - tmpfs tmpfs rw\n";
  return {"0::/box/run\n", Root_Mount + long_line + V2_Mount("/", "{tree}"),
          V2_Group_Files("box/run", "8388608")};
}

// 8 MiB allowed, and memory.stat shows 64 MiB on the file LRU lists but no
// page cache: anonymous pages freed lazily, as a stack given back with
// MADV_FREE, and written again. The kernel cannot drop them: they count as
// in use.
Made_Up_Groups V2_File_Lists_Without_Cache_8_MiB() {
  return {"0::/box/run\n", Root_Mount + V2_Mount("/", "{tree}"),
          {Text("box/run/memory.max", "8388608\n"),
           Live("box/run/memory.current", Group_File::Usage),
           Text("box/run/memory.stat",
                "anon 0\nfile 0\nshmem 0\nactive_file 0\ninactive_file 67108864\n")}};
}

// 64 MiB allowed and 63.5 MiB used, 60 MiB of it file cache that no
// process maps: 59.5 MiB left, the kernel's margin kept. Were the cache
// counted as in use, half a MiB would be.
Made_Up_Groups V2_Mostly_File_Cache() {
  return {"0::/box/run\n", Root_Mount + V2_Mount("/", "{tree}"),
          {Text("box/run/memory.max", "67108864\n"), Text("box/run/memory.current", "66584576\n"),
           Text("box/run/memory.stat", "anon 3670016\nfile 62914560\nshmem 0\nfile_mapped 0\n"
                                       "active_file 33554432\ninactive_file 29360128\n")}};
}

// cgroup v1 beside v2, its memory line first: the group's own limit is
// none, and 8 MiB is the limit above it, out of sight. The hierarchy's
// first mount, whose root is the shortest, is hidden by a later one, and
// shows a group that nothing limits.
Made_Up_Groups V1_Hierarchical_8_MiB_Hidden_Mount() {
  const std::string none = "9223372036854771712\n";
  return {"0::/box/run\n5:pids:/box/run\n4:memory:/box/run\n",
          Root_Mount + V1_Memory_Mount("/", "{tree}/hidden") + Tmpfs_Mount("{tree}/hidden") +
              V1_Memory_Mount("/box", "{tree}/visible"),
          {Text("hidden/box/run/memory.limit_in_bytes", none),
           Live("hidden/box/run/memory.usage_in_bytes", Group_File::Usage),
           Text("hidden/box/run/memory.stat", "hierarchical_memory_limit " + none +
                                                  "total_active_file 0\ntotal_inactive_file 0\n"),
           Text("visible/run/memory.limit_in_bytes", none),
           Live("visible/run/memory.usage_in_bytes", Group_File::Usage),
           Text("visible/run/memory.stat",
                "hierarchical_memory_limit 8388608\ntotal_active_file 0\ntotal_inactive_file 0\n")}};
}

// The real group that live files follow: large enough never to limit.
constexpr std::size_t Unlimiting = 256 * MiB;

const int Long_Range = 1500000;

// clang-format off
INSTANTIATE_TEST_SUITE_P(Made_Up_Groups, Memory_Test, ::testing::Values(
    Memory_Case{"v2_8_MiB_range_of_1500000_exhausts",
        {.input = Deep_Input(Long_Range), .memory_limit = Unlimiting,
         .made_up_groups = V2_Own_8_MiB()},
        Echo(1, Long_Range + 1) + "\n", Stack_Overflow, 1},
    Memory_Case{"v2_parent_8_MiB_range_of_1500000_exhausts",
        {.input = Deep_Input(Long_Range), .memory_limit = Unlimiting,
         .made_up_groups = V2_Parent_8_MiB()},
        Echo(1, Long_Range + 1) + "\n", Stack_Overflow, 1},
    Memory_Case{"v2_namespace_without_its_own_mount_8_MiB_range_of_1500000_exhausts",
        {.input = Deep_Input(Long_Range), .memory_limit = Unlimiting,
         .made_up_groups = V2_Namespace_Without_Its_Own_Mount_8_MiB()},
        Echo(1, Long_Range + 1) + "\n", Stack_Overflow, 1},
    Memory_Case{"v2_long_path_8_MiB_range_of_1500000_exhausts",
        {.input = Deep_Input(Long_Range), .memory_limit = Unlimiting,
         .made_up_groups = V2_Long_Path_8_MiB()},
        Echo(1, Long_Range + 1) + "\n", Stack_Overflow, 1},
    Memory_Case{"v2_moved_beside_the_namespace_8_MiB_range_of_1500000_exhausts",
        {.input = Deep_Input(Long_Range), .memory_limit = Unlimiting,
         .made_up_groups = V2_Moved_Beside_The_Namespace_8_MiB()},
        Echo(1, Long_Range + 1) + "\n", Stack_Overflow, 1},
    Memory_Case{"v2_moved_beside_below_an_unnamed_level_8_MiB_range_of_1500000_exhausts",
        {.input = Deep_Input(Long_Range), .memory_limit = Unlimiting,
         .made_up_groups = V2_Moved_Beside_The_Namespace_Below_An_Unnamed_Level_8_MiB()},
        Echo(1, Long_Range + 1) + "\n", Stack_Overflow, 1},
    Memory_Case{"v2_long_mount_line_before_8_MiB_range_of_1500000_exhausts",
        {.input = Deep_Input(Long_Range), .memory_limit = Unlimiting,
         .made_up_groups = V2_Long_Mount_Line_Before_8_MiB()},
        Echo(1, Long_Range + 1) + "\n", Stack_Overflow, 1},
    Memory_Case{"v2_file_lists_without_cache_8_MiB_range_of_1500000_exhausts",
        {.input = Deep_Input(Long_Range), .memory_limit = Unlimiting,
         .made_up_groups = V2_File_Lists_Without_Cache_8_MiB()},
        Echo(1, Long_Range + 1) + "\n", Stack_Overflow, 1},
    Memory_Case{"v2_mostly_file_cache_range_of_1500000",
        {.input = Deep_Input(Long_Range), .made_up_groups = V2_Mostly_File_Cache()},
        Deep_Dialogue(Long_Range), "", 0},
    Memory_Case{"v1_hierarchical_8_MiB_hidden_mount_range_of_1500000_exhausts",
        {.input = Deep_Input(Long_Range), .memory_limit = Unlimiting,
         .made_up_groups = V1_Hierarchical_8_MiB_Hidden_Mount()},
        Echo(1, Long_Range + 1) + "\n", Stack_Overflow, 1}),
    Case_Name);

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

namespace {

// Real groups of this machine, loaded as an operator meets them: full of
// file cache, shared by programs that run out at once, or by a process
// that takes memory between two trials.
class Real_Group_Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Is_Target(Linux_X86_64) || Sanitized_Build) GTEST_SKIP();
    if (const std::string why = Memory_Cgroup_Unavailable(); !why.empty()) GTEST_SKIP() << why;
  }
};

// A folder on a disk file system, whose cache the kernel can drop.
const std::string Disk_Folder = "/var/tmp";

// File cache of more than the group may hold: the group ends up full of it.
std::size_t Cache_Filling(std::size_t limit) { return std::max(200 * MiB, limit + 64 * MiB); }

struct Cached_Case {
  const char* name;
  std::size_t limit;
  int length;  // of the range each trial recurses over
};

void PrintTo(const Cached_Case& cached, std::ostream* out) { *out << cached.name; }

class File_Cache_Test : public Real_Group_Test,
                        public ::testing::WithParamInterface<Cached_Case> {};

TEST_P(File_Cache_Test, DeepRangesComplete) {
  const Cached_Case& cached = GetParam();
  const Memory_Cgroup group(cached.limit);
  ASSERT_TRUE(group.Usable());
  const File_Cache cache(group, Cache_Filling(cached.limit), Disk_Folder);
  ASSERT_TRUE(cache.Filled());
  ASSERT_GT(group.Usage().value_or(0), cached.limit / 2) << "the cache did not stay in the group";
  Expect_Run(Run_Marrowquint({.input = Deep_Input(cached.length), .group = &group}),
             Deep_Dialogue(cached.length), "", 0);
}

INSTANTIATE_TEST_SUITE_P(Real_Groups, File_Cache_Test,
                         ::testing::Values(Cached_Case{"64_MiB_range_of_100000", 64 * MiB, 100000},
                                           Cached_Case{"64_MiB_range_of_1500000", 64 * MiB,
                                                       Long_Range},
                                           Cached_Case{"256_MiB_range_of_1500000", 256 * MiB,
                                                       Long_Range}),
                         [](const ::testing::TestParamInfo<Cached_Case>& test) {
                           return std::string(test.param.name);
                         });

// The limit is on the parent; the cache is a sibling group's.
TEST_F(Real_Group_Test, CacheOfASiblingUnderTheLimitingParent) {
  const Memory_Cgroup parent(64 * MiB);
  ASSERT_TRUE(parent.Usable());
  const Memory_Cgroup sibling(parent, std::nullopt);
  const Memory_Cgroup own(parent, std::nullopt);
  ASSERT_TRUE(sibling.Usable() && own.Usable());
  {
    const File_Cache cache(sibling, Cache_Filling(64 * MiB), Disk_Folder);
    ASSERT_TRUE(cache.Filled());
    ASSERT_GT(parent.Usage().value_or(0), 32 * MiB) << "the cache did not stay in the group";
    Expect_Run(Run_Marrowquint({.input = Deep_Input(Long_Range), .group = &own}),
               Deep_Dialogue(Long_Range), "", 0);
  }
}

// Programs that run out of stack at once in one group that cannot back all
// their stacks: each ends with the report, none is killed.
class Together_Test : public Real_Group_Test, public ::testing::WithParamInterface<int> {};

TEST_P(Together_Test, EveryOneReportsTheExhaustedStack) {
  // Sixteen get a group of 64 MiB: the error paths of sixteen need more
  // than a 32 MiB group has beside the programs themselves.
  const Memory_Cgroup group(GetParam() > 8 ? 64 * MiB : 32 * MiB);
  ASSERT_TRUE(group.Usable());
  std::vector<Run_Result> runs(static_cast<std::size_t>(GetParam()));
  std::vector<std::thread> threads;
  for (Run_Result& run : runs) {
    threads.emplace_back(
        [&group, &run] { run = Run_Marrowquint({.input = Exhausting_Input, .group = &group}); });
  }
  for (std::thread& thread : threads) thread.join();
  for (const Run_Result& run : runs) Expect_Run(run, Exhausting_Dialogue, Stack_Overflow, 1);
}

INSTANTIATE_TEST_SUITE_P(Real_Groups, Together_Test, ::testing::Values(4, 8, 16),
                         [](const ::testing::TestParamInfo<int>& test) {
                           return std::to_string(test.param) + "_programs";
                         });

// A deep trial completes; then another process of the group takes 20 MiB,
// and the next trial's stack is bounded by what is left: without that, its
// 32 MiB and the 20 MiB would not fit in the group's 40 MiB.
TEST_F(Real_Group_Test, UsageThatRisesBetweenTrialsCounts) {
  const Memory_Cgroup group(40 * MiB);
  ASSERT_TRUE(group.Usable());
  std::optional<Memory_Holder> holder;
  const std::string first_trial = Trial(1, 100001, 0);
  const Run_Result run = Run_Marrowquint(
      {.input = "1 100001\n",
       .group = &group,
       .output_event = Output_Event{first_trial, [&](pid_t) { holder.emplace(group, 20 * MiB); },
                                    "0 2147483647\n"}});
  Expect_Run(run, first_trial + Echo(0, 2147483647) + "\n", Stack_Overflow, 1);
  // Not killed to make room for the program's stack.
  EXPECT_TRUE(holder && holder->Holding());
}

// A process moved between two trials, from a group with room for the whole
// stack to one of 16 MiB: the next deep recursion is bounded by the group it
// is in now.
TEST_F(Real_Group_Test, AProcessMovedBetweenTrialsIsBoundedByItsNewGroup) {
  const Memory_Cgroup roomy(256 * MiB);
  const Memory_Cgroup small(16 * MiB);
  ASSERT_TRUE(roomy.Usable() && small.Usable());
  const std::string first_trial = Trial(0, 2000000, 0);
  bool moved = false;
  const Run_Result run = Run_Marrowquint(
      {.input = "0 2000000\n",
       .group = &roomy,
       .output_event = Output_Event{first_trial,
                                    [&](pid_t program) { moved = small.Move(program); },
                                    "0 2147483647\n"}});
  EXPECT_TRUE(moved);
  Expect_Run(run, first_trial + Echo(0, 2147483647) + "\n", Stack_Overflow, 1);
}

// In a cgroup namespace of its own, with a mount of its own (whose root is
// the namespace's) or seeing the host's (whose root lies above it, the
// levels between unnamed): the group is found, and bounds the stack.
class Namespace_Test : public Real_Group_Test,
                       public ::testing::WithParamInterface<Cgroup_Namespace> {};

TEST_P(Namespace_Test, TheGroupBoundsTheStack) {
  const Memory_Cgroup group(16 * MiB);
  ASSERT_TRUE(group.Usable());
  Expect_Run(Run_Marrowquint({.input = Exhausting_Input,
                              .group = &group,
                              .cgroup_namespace = GetParam()}),
             Exhausting_Dialogue, Stack_Overflow, 1);
}

INSTANTIATE_TEST_SUITE_P(Real_Groups, Namespace_Test,
                         ::testing::Values(Cgroup_Namespace::With_Its_Own_Mount,
                                           Cgroup_Namespace::Without_Its_Own_Mount),
                         [](const ::testing::TestParamInfo<Cgroup_Namespace>& test) {
                           return test.param == Cgroup_Namespace::With_Its_Own_Mount
                                      ? std::string("with_its_own_mount")
                                      : std::string("without_its_own_mount");
                         });

// A process in a cgroup namespace without a mount of its own, moved by the
// host between two trials to a sibling of the namespace's root, a group of
// 16 MiB: its group now reads "/../" and the sibling's name, and bounds the
// next deep recursion.
TEST_F(Real_Group_Test, AProcessMovedBesideItsNamespacesRootIsBoundedThere) {
  const Memory_Cgroup roomy(256 * MiB);
  const Memory_Cgroup small(16 * MiB);
  ASSERT_TRUE(roomy.Usable() && small.Usable());
  const std::string first_trial = Trial(0, 2000000, 0);
  bool moved = false;
  const Run_Result run = Run_Marrowquint(
      {.input = "0 2000000\n",
       .group = &roomy,
       .cgroup_namespace = Cgroup_Namespace::Without_Its_Own_Mount,
       .output_event = Output_Event{first_trial,
                                    [&](pid_t program) { moved = small.Move(program); },
                                    "0 2147483647\n"}});
  EXPECT_TRUE(moved);
  Expect_Run(run, first_trial + Echo(0, 2147483647) + "\n", Stack_Overflow, 1);
}

// A neighbour that freed its memory lazily and wrote to it again: its pages
// sit on the group's inactive file list, yet the kernel cannot drop them.
// Taken for cache, they would be counted as free, and the neighbour killed
// to make room for the program's stack.
TEST_F(Real_Group_Test, MemoryFreedLazilyAndWrittenAgainIsInUse) {
  const Memory_Cgroup group(48 * MiB);
  ASSERT_TRUE(group.Usable());
  const Memory_Holder neighbour(group, 24 * MiB, Held::Freed_Lazily_And_Written_Again);
  ASSERT_TRUE(neighbour.Holding());
  Expect_Run(Run_Marrowquint({.input = Exhausting_Input, .group = &group}), Exhausting_Dialogue,
             Stack_Overflow, 1);
  EXPECT_TRUE(neighbour.Holding());
}

// Beside that neighbour, another holds page cache locked in memory: on the
// unevictable list, yet counted as page cache. Each side of what counts as
// droppable (the file lists; the cache less shared memory) counts one of
// the two as free; only both, less what is unevictable, count neither. (On
// this kind of machine a program that counted 16 MiB of them free was
// OOM-killed beside these two in two runs of three by hand, but ended with
// the report here, its commits ahead refused before its frames reached
// them; the rule itself is checked as arithmetic in the unit tests.)
TEST_F(Real_Group_Test, LockedCacheBesideMemoryFreedLazilyIsInUse) {
  const Memory_Cgroup group(40 * MiB);
  ASSERT_TRUE(group.Usable());
  const Memory_Holder freed(group, 16 * MiB, Held::Freed_Lazily_And_Written_Again);
  const Memory_Holder locked(group, 16 * MiB, Held::Locked_Page_Cache);
  ASSERT_TRUE(freed.Holding() && locked.Holding());
  Expect_Run(Run_Marrowquint({.input = Exhausting_Input, .group = &group}), Exhausting_Dialogue,
             Stack_Overflow, 1);
  EXPECT_TRUE(freed.Holding() && locked.Holding());
  EXPECT_EQ(group.Oom_Kills(), std::optional<std::uint64_t>(0));
}

// Two programs give their stacks back lazily after a deep trial in a group
// that nothing limits; then the group gets a limit just above what it uses
// (as `docker update --memory` sets one), and each exhausts its stack. The
// stacks given back lazily are the programs' own and still in use: neither
// program is killed, each ends with the report.
TEST_F(Real_Group_Test, ALimitSetAfterStacksWereGivenBackLazily) {
  const Memory_Cgroup group(std::size_t{1} << 40);  // more than the machine: no limit
  ASSERT_TRUE(group.Usable());
  const std::string first_trial = Trial(0, 2000000, 0);
  std::mutex both;
  std::condition_variable done;
  int waiting = 0;
  // Once both have ended their first trial, the limit is set, and both go on.
  const auto set_limit_once_both_are_here = [&](pid_t) {
    std::unique_lock lock(both);
    if (++waiting == 2) {
      const std::uint64_t usage = group.Usage().value_or(0);
      EXPECT_TRUE(group.Set_Limit(static_cast<std::size_t>(usage) + MiB));
      done.notify_all();
    }
    done.wait(lock, [&] { return waiting == 2; });
  };
  Run_Result runs[2];
  std::vector<std::thread> threads;
  for (Run_Result& run : runs) {
    threads.emplace_back([&] {
      run = Run_Marrowquint(
          {.input = "0 2000000\n",
           .group = &group,
           .output_event = Output_Event{first_trial, set_limit_once_both_are_here,
                                        "0 2147483647\n"}});
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const Run_Result& run : runs) {
    Expect_Run(run, first_trial + Echo(0, 2147483647) + "\n", Stack_Overflow, 1);
  }
}

// Faults put into what the program reads of its own real group, one at a
// time and for real, in a mount namespace of the program's own:
//   missing      no such file: a tmpfs over its folder, the folder's other
//                files bound back into it (for /proc/self/cgroup and
//                mountinfo, the folder is the program's /proc/PID);
//   refused      a file of root's of mode 0000 bound over it, the program
//                run as an unprivileged user;
//   empty, garbage ("garbage\n"), past the buffer (a line of 70,000
//                bytes) and past 2^64 ("18446744073709551616\n"): a file
//                of that text bound over it;
// and for all of them at once, /proc hidden under a tmpfs, the hierarchy's
// mount hidden so, or every descriptor taken. Each run recurses until the
// stack or the group's memory runs out, and ends with the report: the OOM
// killer has killed nothing in the group.
//
// Where a limit stays readable, the group allows 16 MiB, half the stack:
// the stack must end where the group's memory does. So it is when
// memory.stat fails (the limit file holds the limit), when v1's limit file
// fails (v1's memory.stat names it, as hierarchical_memory_limit), when
// v2's memory.high fails (memory.max holds it), when cgroup.procs fails
// (read only to check a group guessed at), when the mount table fails
// (the group is looked for at the hierarchy's usual mount point, and
// checked there through cgroup.procs), and when /proc/self/cgroup cannot
// be opened or /proc is hidden (the group that lists the program is
// searched for below the usual mount point). Where nothing readable shows
// a limit (the usage file or v2's memory.max fails, /proc/self/cgroup says
// nothing that can be understood, the hierarchy's mount is hidden, no
// descriptor is free), the program cannot know one, and the group allows
// 40 MiB: the whole stack must fit, and end with the report at the
// stack's end.
enum class Versions { Both, V1_Only, V2_Only };

struct Fault_Case {
  const char* name;
  Versions versions;
  std::size_t limit;
  Run_Options options;  // the fault: a file_fault, hidden_folder or descriptor_limit
};

void PrintTo(const Fault_Case& fault, std::ostream* out) { *out << fault.name; }

const std::optional<std::uint64_t> No_Kills = 0;

class Group_Fault_Test : public Real_Group_Test,
                         public ::testing::WithParamInterface<Fault_Case> {};

// The fault is in place, not merely asked for: `cat` of the file, in the
// program's own set-up, finds it failing so.
void Expect_Fault_In_Place(const Run_Options& options, const Memory_Cgroup& group) {
  std::string path;
  Fault_Kind kind = Fault_Kind::Missing;
  if (options.file_fault) {
    path = Fault_Path(*options.file_fault, &group);
    kind = options.file_fault->kind;
  } else if (options.hidden_folder != Hidden_Folder::None) {
    path = options.hidden_folder == Hidden_Folder::Proc ? "/proc/self/cgroup"
                                                        : group.File(Group_File::Limit);
  } else {
    return;  // a limit of the process's own, which setrlimit either set or refused
  }
  Run_Options reading = options;
  reading.input = "";
  reading.arguments = {"LC_ALL=C", "cat", path};
  const Run_Result read = Run_Program("/usr/bin/env", reading);
  if (kind == Fault_Kind::Missing || kind == Fault_Kind::Refused) {
    const char* error =
        kind == Fault_Kind::Missing ? "No such file or directory" : "Permission denied";
    EXPECT_NE(read.err.find(error), std::string::npos) << path << ": " << read.err;
    EXPECT_EQ(read.exit_status, 1);
  } else {
    EXPECT_EQ(read.out, Fault_Text(kind)) << path << ": " << read.err;
    EXPECT_EQ(read.exit_status, 0);
  }
}

TEST_P(Group_Fault_Test, TheStackEndsWithTheReportAndNothingIsKilled) {
  const Fault_Case& fault = GetParam();
  if (const std::string why = Made_Up_Groups_Unavailable(); !why.empty()) GTEST_SKIP() << why;
  const Memory_Cgroup group(fault.limit);
  ASSERT_TRUE(group.Usable());
  if (fault.versions == Versions::V1_Only && group.Is_V2()) {
    GTEST_SKIP() << "a fault of a cgroup v1 file, and the groups here are v2's";
  }
  if (fault.versions == Versions::V2_Only && !group.Is_V2()) {
    GTEST_SKIP() << "a fault of a cgroup v2 file, and the groups here are v1's";
  }
  Run_Options options = fault.options;
  options.input = Exhausting_Input;
  options.group = &group;
  options.as_unprivileged_user =
      options.file_fault && options.file_fault->kind == Fault_Kind::Refused;
  Expect_Fault_In_Place(options, group);
  if (HasFailure()) return;
  ASSERT_EQ(group.Oom_Kills(), No_Kills);
  Expect_Run(Run_Marrowquint(options), Exhausting_Dialogue, Stack_Overflow, 1);
  EXPECT_EQ(group.Oom_Kills(), No_Kills) << "the OOM killer killed in the group";
}

std::vector<Fault_Case> Fault_Cases() {
  using enum Versions;
  using enum Fault_Kind;
  using enum Group_File;
  using enum Process_File;
  // clang-format off
  return {
      {"memory_stat_missing", Both, 16 * MiB, {.file_fault = File_Fault{Statistics, Missing}}},
      {"memory_stat_refused", Both, 16 * MiB, {.file_fault = File_Fault{Statistics, Refused}}},
      {"memory_stat_empty", Both, 16 * MiB, {.file_fault = File_Fault{Statistics, Empty}}},
      {"memory_stat_garbage", Both, 16 * MiB, {.file_fault = File_Fault{Statistics, Garbage}}},
      {"memory_stat_past_buffer", Both, 16 * MiB,
       {.file_fault = File_Fault{Statistics, Past_Buffer}}},
      {"v1_memory_limit_in_bytes_missing", V1_Only, 16 * MiB,
       {.file_fault = File_Fault{Limit, Missing}}},
      {"v1_memory_limit_in_bytes_refused", V1_Only, 16 * MiB,
       {.file_fault = File_Fault{Limit, Refused}}},
      {"v1_memory_limit_in_bytes_empty", V1_Only, 16 * MiB,
       {.file_fault = File_Fault{Limit, Empty}}},
      {"v1_memory_limit_in_bytes_garbage", V1_Only, 16 * MiB,
       {.file_fault = File_Fault{Limit, Garbage}}},
      {"v1_memory_limit_in_bytes_past_buffer", V1_Only, 16 * MiB,
       {.file_fault = File_Fault{Limit, Past_Buffer}}},
      {"v1_memory_limit_in_bytes_past_2_64", V1_Only, 16 * MiB,
       {.file_fault = File_Fault{Limit, Past_64_Bits}}},
      {"v2_memory_high_missing", V2_Only, 16 * MiB,
       {.file_fault = File_Fault{High_Limit, Missing}}},
      {"v2_memory_high_refused", V2_Only, 16 * MiB,
       {.file_fault = File_Fault{High_Limit, Refused}}},
      {"v2_memory_high_garbage", V2_Only, 16 * MiB,
       {.file_fault = File_Fault{High_Limit, Garbage}}},
      {"cgroup_procs_missing", Both, 16 * MiB, {.file_fault = File_Fault{Processes, Missing}}},
      {"cgroup_procs_refused", Both, 16 * MiB, {.file_fault = File_Fault{Processes, Refused}}},
      {"proc_self_mountinfo_missing", Both, 16 * MiB, {.file_fault = File_Fault{Mounts, Missing}}},
      {"proc_self_mountinfo_refused", Both, 16 * MiB, {.file_fault = File_Fault{Mounts, Refused}}},
      {"proc_self_mountinfo_empty", Both, 16 * MiB, {.file_fault = File_Fault{Mounts, Empty}}},
      {"usage_missing", Both, 40 * MiB, {.file_fault = File_Fault{Usage, Missing}}},
      {"usage_refused", Both, 40 * MiB, {.file_fault = File_Fault{Usage, Refused}}},
      {"usage_garbage", Both, 40 * MiB, {.file_fault = File_Fault{Usage, Garbage}}},
      {"v2_memory_max_missing", V2_Only, 40 * MiB, {.file_fault = File_Fault{Limit, Missing}}},
      {"v2_memory_max_refused", V2_Only, 40 * MiB, {.file_fault = File_Fault{Limit, Refused}}},
      {"v2_memory_max_garbage", V2_Only, 40 * MiB, {.file_fault = File_Fault{Limit, Garbage}}},
      {"proc_self_cgroup_missing", Both, 16 * MiB, {.file_fault = File_Fault{Groups, Missing}}},
      {"proc_self_cgroup_refused", Both, 16 * MiB, {.file_fault = File_Fault{Groups, Refused}}},
      {"proc_self_cgroup_empty", Both, 40 * MiB, {.file_fault = File_Fault{Groups, Empty}}},
      {"proc_self_cgroup_garbage", Both, 40 * MiB, {.file_fault = File_Fault{Groups, Garbage}}},
      {"proc_self_cgroup_past_buffer", Both, 40 * MiB,
       {.file_fault = File_Fault{Groups, Past_Buffer}}},
      {"proc_hidden", Both, 16 * MiB, {.hidden_folder = Hidden_Folder::Proc}},
      {"hierarchy_mount_hidden", Both, 40 * MiB, {.hidden_folder = Hidden_Folder::Hierarchy}},
      {"every_descriptor_taken", Both, 40 * MiB, {.descriptor_limit = 3}},
  };
  // clang-format on
}

INSTANTIATE_TEST_SUITE_P(Real_Groups, Group_Fault_Test, ::testing::ValuesIn(Fault_Cases()),
                         [](const ::testing::TestParamInfo<Fault_Case>& test) {
                           return std::string(test.param.name);
                         });

// The memory a process holds that the kernel cannot take back without
// swap: its resident memory less what it has freed lazily, which the kernel
// takes first when it needs memory (Rss and LazyFree of
// /proc/PID/smaps_rollup, in KiB).
std::optional<std::size_t> Memory_Held(pid_t process) {
  std::ifstream rollup("/proc/" + std::to_string(process) + "/smaps_rollup");
  std::optional<std::size_t> resident, lazily_freed;
  for (std::string line; std::getline(rollup, line);) {
    std::istringstream fields(line);
    std::string name;
    std::size_t kibibytes = 0;
    if (!(fields >> name >> kibibytes)) continue;
    if (name == "Rss:") resident = kibibytes * 1024;
    if (name == "LazyFree:") lazily_freed = kibibytes * 1024;
  }
  if (!resident || !lazily_freed || *lazily_freed > *resident) return std::nullopt;
  return *resident - *lazily_freed;
}

// Once a range of 2,000,000 levels (some 32 MB of stack) has returned, the
// program waiting at the next prompt holds little memory that the kernel
// could not take back: the stack it committed is given back.
TEST(Given_Back_Test, StackAfterADeepRangeAtTheNextPrompt) {
  if (!Is_Target(Linux_X86_64) || Sanitized_Build) GTEST_SKIP();
  std::optional<std::size_t> held;
  const Run_Result run = Run_Marrowquint(
      {.input = "0 2000000\n",
       .output_event = Output_Event{Trial(0, 2000000, 0) + Prompt,
                                    [&](pid_t program) { held = Memory_Held(program); },
                                    Ten_Numbers.substr(0, Ten_Numbers.size() - 4)}});
  Expect_Run(run, Trial(0, 2000000, 0) + Trial(3, 6, 60) + Trial(5, 5, 1) + Trial(6, 3, -1) +
                      Trial(0, 0, 1),
             "", 0);
  ASSERT_TRUE(held);
  EXPECT_LT(*held, 4 * MiB);
}

}  // namespace
