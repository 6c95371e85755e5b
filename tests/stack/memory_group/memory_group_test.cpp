// Reading what memory a process may still take from made-up cgroup trees:
// /proc/self/cgroup, /proc/self/mountinfo and the groups' files, under a
// folder that stands for "/".
#include "stack/memory_group/memory_group.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "stack/memory_group/fixed_path.h"
#include "stack/memory_group/line_reader.h"

namespace stack {

// Whether a reading of bytes is partial is compared in the table of
// answers alone: elsewhere the made-up trees leave out the files of the
// folders between the groups that a case is about.
bool operator==(const Memory_Answer& left, const Memory_Answer& right) {
  return left.kind == right.kind && (left.kind != Memory_Answer::Bytes || left.bytes == right.bytes);
}

void PrintTo(const Memory_Answer& reading, std::ostream* out) {
  switch (reading.kind) {
    case Memory_Answer::Bytes:
      *out << reading.bytes << (reading.partial ? " bytes, partial" : " bytes");
      break;
    case Memory_Answer::No_Limit:
      *out << "no limit";
      break;
    case Memory_Answer::Cannot_Know:
      *out << "cannot know";
      break;
  }
}

}  // namespace stack

namespace {

using stack::Memory_Answer;

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
const std::string V1_Unlimited = "9223372036854771712";
const Memory_Answer No_Limit{Memory_Answer::No_Limit};
const Memory_Answer Cannot_Know{Memory_Answer::Cannot_Know};
Memory_Answer Bytes(std::uint64_t bytes, bool partial = false) {
  return {Memory_Answer::Bytes, bytes, partial};
}

std::string Mi(std::uint64_t mebibytes) { return std::to_string(mebibytes * MiB); }

// Files of a made-up tree: path below the tree's folder, contents. A path
// that ends in "/" is a folder.
using Files = std::map<std::string, std::string>;

Files operator+(Files files, const Files& more) {
  for (const auto& [path, contents] : more) files[path] = contents;
  return files;
}

// A v1 group's files in `folder` ("sys/fs/cgroup/memory/a/"). Its
// memory.stat names the limit above it, as the kernel's always does: none
// unless the statistics given name one.
Files V1(const std::string& folder, const std::string& limit, const std::string& usage,
         const std::string& statistics = "") {
  const std::string above = statistics.find("hierarchical_memory_limit") == std::string::npos
                                ? "hierarchical_memory_limit " + V1_Unlimited + "\n"
                                : "";
  return {{folder + "memory.limit_in_bytes", limit + "\n"},
          {folder + "memory.usage_in_bytes", usage + "\n"},
          {folder + "memory.stat", statistics + above}};
}

// A v2 group's files, memory.high at "max" unless given.
Files V2(const std::string& folder, const std::string& max, const std::string& current,
         const std::string& statistics = "", const std::string& high = "max") {
  return {{folder + "cgroup.controllers", "memory\n"},
          {folder + "memory.max", max + "\n"},
          {folder + "memory.high", high + "\n"},
          {folder + "memory.current", current + "\n"},
          {folder + "memory.stat", statistics}};
}

const std::string V1_Mounts =
    "25 1 0:22 / /sys/fs/cgroup rw - tmpfs tmpfs rw\n"
    "33 25 0:30 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
    "36 25 0:33 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
    "42 25 0:39 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";

std::string V2_Mount(const std::string& root, const std::string& point = "/sys/fs/cgroup") {
  return "30 1 0:26 " + root + " " + point + " rw,nosuid - cgroup2 cgroup2 rw\n";
}

std::string V1_Memory_Mount(const std::string& root, const std::string& point) {
  return "36 25 0:33 " + root + " " + point + " rw - cgroup cgroup rw,memory\n";
}

const std::string V1_Top = "sys/fs/cgroup/memory/";
const std::string V2_Top = "sys/fs/cgroup/";

// A folder's descriptor, closed when it goes.
struct Descriptor {
  explicit Descriptor(int number) : value(number) {}
  ~Descriptor() {
    if (value >= 0) close(value);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int value;
};

// Everything in the folder `folder`, a component at a time: a tree may be
// deeper than the system opens at once.
void Remove_Below(int folder) {
  std::vector<std::pair<std::string, bool>> entries;
  DIR* listing = fdopendir(dup(folder));
  ASSERT_NE(listing, nullptr);
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") entries.emplace_back(name, entry->d_type == DT_DIR);
  }
  closedir(listing);
  for (const auto& [name, is_folder] : entries) {
    if (is_folder) {
      const Descriptor below(openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      ASSERT_GE(below.value, 0) << name;
      Remove_Below(below.value);
    }
    EXPECT_EQ(unlinkat(folder, name.c_str(), is_folder ? AT_REMOVEDIR : 0), 0) << name;
  }
}

class Memory_Group_Test : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/marrowquint-cgroups-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    root_ = name;
  }
  void TearDown() override {
    {
      const Descriptor root(open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (root.value >= 0) Remove_Below(root.value);
    }
    rmdir(root_.c_str());
  }

  // Writes each file, its folders made a component at a time.
  void Tree(const Files& files) {
    for (const auto& [path, contents] : files) Write(path, contents);
  }

  void Write(const std::string& path, const std::string& contents) {
    int folder = open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    std::size_t start = 0;
    for (std::size_t slash; (slash = path.find('/', start)) != std::string::npos;) {
      const std::string name = path.substr(start, slash - start);
      start = slash + 1;
      if (mkdirat(folder, name.c_str(), 0755) != 0) {
        ASSERT_EQ(errno, EEXIST) << path;
      }
      const int below = openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      close(folder);
      ASSERT_GE(below, 0) << path;
      folder = below;
    }
    const Descriptor held(folder);
    if (start == path.size()) return;  // a folder
    const Descriptor file(
        openat(folder, path.substr(start).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_GE(file.value, 0) << path;
    ASSERT_EQ(write(file.value, contents.data(), contents.size()),
              static_cast<ssize_t>(contents.size()));
  }

  void Remove(const std::string& path) { std::remove((root_ + "/" + path).c_str()); }

  Memory_Answer Read() { return stack::Read_Memory_Group(root_.c_str()); }

  const std::string& Root() const { return root_; }

  std::string root_;
};

// The three answers. "Cannot know" is never taken for "no limit": only a
// cgroup file that names no memory group, or a group read whole with no
// limit in sight, is no limit.
struct Answer_Case {
  const char* name;
  Files files;
  Memory_Answer reading;
};

void PrintTo(const Answer_Case& answer, std::ostream* out) { *out << answer.name; }

class Answer_Test : public Memory_Group_Test, public ::testing::WithParamInterface<Answer_Case> {};

TEST_P(Answer_Test, IsWhatTheFilesTell) {
  Tree(GetParam().files);
  const Memory_Answer reading = Read();
  EXPECT_EQ(reading, GetParam().reading);
  EXPECT_EQ(reading.partial, GetParam().reading.partial) << "whether a group was left unread";
}

const std::string Process = std::to_string(getpid()) + "\n";
const std::string Too_Long_Line(stack::Line_Reader::Longest_Line, 'x');

Files V1_Group_With_Limit(const std::string& group) {
  return Files{{"proc/self/cgroup", "4:memory:" + group + "\n"},
               {"proc/self/mountinfo", V1_Mounts}} +
         V1(V1_Top, V1_Unlimited, Mi(100)) + V1(V1_Top + group.substr(1) + "/", Mi(8), Mi(3));
}

Files V2_Group_With_Limit(const std::string& group) {
  return Files{{"proc/self/cgroup", "0::" + group + "\n"}, {"proc/self/mountinfo", V2_Mount("/")}} +
         V2(V2_Top + group.substr(1) + "/", Mi(8), Mi(3));
}

Files Without(Files files, const std::string& path) {
  files.erase(path);
  return files;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Group_Answers, Answer_Test, ::testing::Values(
    // Bytes: the tightest group in sight.
    Answer_Case{"v1_own_limit", V1_Group_With_Limit("/box"), Bytes(5 * MiB)},
    Answer_Case{"v2_own_limit", V2_Group_With_Limit("/box"), Bytes(5 * MiB)},
    Answer_Case{"v2_high_below_max",
        V2_Group_With_Limit("/box") + V2(V2_Top + "box/", Mi(8), Mi(3), "", Mi(4)), Bytes(MiB)},
    // No limit: nothing names a memory group, or nothing in sight limits it.
    Answer_Case{"no_memory_group_named",
        {{"proc/self/cgroup", "5:cpu:/\n1:name=systemd:/a\n"}}, No_Limit},

    Answer_Case{"v1_every_group_unlimited",
        Files{{"proc/self/cgroup", "4:memory:/roomy\n"}, {"proc/self/mountinfo", V1_Mounts}} +
            V1(V1_Top, V1_Unlimited, Mi(1)) +
            V1(V1_Top + "roomy/", V1_Unlimited, Mi(1),
               "hierarchical_memory_limit " + V1_Unlimited + "\n"),
        No_Limit},
    Answer_Case{"v1_limit_no_smaller_than_the_machine",
        Files{{"proc/self/cgroup", "4:memory:/roomy\n"}, {"proc/self/mountinfo", V1_Mounts}} +
            V1(V1_Top, V1_Unlimited, Mi(1)) +
            V1(V1_Top + "roomy/", std::to_string(std::uint64_t{1} << 50), Mi(1)),
        No_Limit},
    // The v2 root has no limit files, nor has a group whose parent does not
    // hand the memory controller down.
    Answer_Case{"v2_max_and_missing_limit_files",
        Files{{"proc/self/cgroup", "0::/a/b\n"}, {"proc/self/mountinfo", V2_Mount("/")},
              {V2_Top + "cgroup.controllers", "memory\n"}, {V2_Top + "memory.stat", ""},
              {V2_Top + "a/b/cgroup.controllers", ""}} +
            V2(V2_Top + "a/", "max", Mi(1)),
        No_Limit},
    // A file that cannot be read throws away nothing that the others show:
    // statistics missing or read in part make nothing reclaimable; a limit
    // file refused beside a readable one still bounds by that one.
    // (On v1 the statistics name the limits above: left unread, the
    // answer is partial.)
    Answer_Case{"statistics_missing_where_a_limit_was_read",
        Without(V1_Group_With_Limit("/box"), V1_Top + "box/memory.stat"), Bytes(5 * MiB, true)},
    Answer_Case{"statistics_read_in_part",
        V1_Group_With_Limit("/box") + Files{{V1_Top + "box/memory.stat", Too_Long_Line + "\n"}},
        Bytes(5 * MiB, true)},
    Answer_Case{"v2_statistics_missing",
        Without(V2_Group_With_Limit("/box"), V2_Top + "box/memory.stat"), Bytes(5 * MiB)},
    Answer_Case{"v1_limit_unreadable_and_named_by_the_statistics",
        V1_Group_With_Limit("/box") +
            Files{{V1_Top + "box/memory.limit_in_bytes", "garbage\n"},
                  {V1_Top + "box/memory.stat", "hierarchical_memory_limit " + Mi(8) + "\n"}},
        Bytes(5 * MiB, true)},
    Answer_Case{"v2_high_refused_and_max_read",
        Without(V2_Group_With_Limit("/box"), V2_Top + "box/memory.high") +
            Files{{V2_Top + "box/memory.high/", ""}},
        Bytes(5 * MiB, true)},
    Answer_Case{"v2_group_below_unreadable_and_a_limit_above",
        Files{{"proc/self/cgroup", "0::/pod/box\n"}, {"proc/self/mountinfo", V2_Mount("/")}} +
            V2(V2_Top + "pod/", Mi(16), Mi(4)) + V2(V2_Top + "pod/box/", "18446744073709551616", Mi(1)),
        Bytes(12 * MiB, true)},
    // Cannot know: whatever stops the reading, where nothing read shows a
    // limit.
    Answer_Case{"empty_cgroup_file", {{"proc/self/cgroup", ""}}, Cannot_Know},
    Answer_Case{"cgroup_file_not_understood", {{"proc/self/cgroup", "garbage\n"}}, Cannot_Know},
    Answer_Case{"v2_max_missing_beside_the_usage",
        Without(V2_Group_With_Limit("/box"), V2_Top + "box/memory.max") +
            Files{{V2_Top + "box/memory.high", "max\n"}},
        Cannot_Know},
    Answer_Case{"v1_limit_missing_and_no_statistics",
        Without(Without(V1_Group_With_Limit("/box"), V1_Top + "box/memory.limit_in_bytes"),
                V1_Top + "box/memory.stat"),
        Cannot_Know},
    Answer_Case{"cgroup_file_refused",
        {{"proc/self/cgroup/", ""}, {V2_Top + "cgroup.controllers", ""}}, Cannot_Know},
    Answer_Case{"cgroup_line_too_long",
        V1_Group_With_Limit("/box") + Files{{"proc/self/cgroup", Too_Long_Line + "\n"}},
        Cannot_Know},
    Answer_Case{"group_path_too_long_to_hold",
        {{"proc/self/cgroup", "0::/" + std::string(stack::Group_Path::Capacity, 'a') + "\n"},
         {"proc/self/mountinfo", V2_Mount("/")}, {V2_Top + "cgroup.controllers", ""}},
        Cannot_Know},
    Answer_Case{"group_path_the_kernel_never_writes",
        V2_Group_With_Limit("/b") + Files{{"proc/self/cgroup", "0::/a/../b\n"}}, Cannot_Know},
    Answer_Case{"mount_table_read_in_part",
        V1_Group_With_Limit("/box") +
            Files{{"proc/self/mountinfo", V1_Mounts + Too_Long_Line + "\n"}},
        Cannot_Know},
    Answer_Case{"mount_of_the_hierarchy_not_understood",
        V1_Group_With_Limit("/box") +
            Files{{"proc/self/mountinfo", V1_Mounts + V1_Memory_Mount("box", "/mnt")}},
        Cannot_Know},
    Answer_Case{"group_out_of_sight_of_every_mount",
        V1_Group_With_Limit("/elsewhere") +
            Files{{"proc/self/mountinfo", V1_Memory_Mount("/docker/abc", "/sys/fs/cgroup/memory")}},
        Cannot_Know},
    Answer_Case{"moved_beside_the_namespace_and_no_mount_shows_it",
        V2_Group_With_Limit("/sibling") + Files{{"proc/self/cgroup", "0::/../sibling\n"}},
        Cannot_Know},
    Answer_Case{"no_proc_and_no_usual_mount_point", {}, Cannot_Know},
    Answer_Case{"no_mount_and_no_group_at_the_usual_mount_point",
        {{"proc/self/cgroup", "0::/task\n"},
         {"proc/self/mountinfo", "25 1 0:22 / /sys rw - sysfs sysfs rw\n"}},
        Cannot_Know},
    Answer_Case{"own_group_not_there",
        V2_Group_With_Limit("/box") + Files{{"proc/self/cgroup", "0::/gone\n"}}, Cannot_Know},
    Answer_Case{"limit_file_refused",
        Without(V2_Group_With_Limit("/box"), V2_Top + "box/memory.max") +
            Files{{V2_Top + "box/memory.max/", ""}},
        Cannot_Know},
    Answer_Case{"limit_not_a_number",
        V2_Group_With_Limit("/box") + Files{{V2_Top + "box/memory.max", "8M\n"}}, Cannot_Know},
    Answer_Case{"usage_missing_where_a_limit_was_read",
        Without(V2_Group_With_Limit("/box"), V2_Top + "box/memory.current"), Cannot_Know},
    Answer_Case{"no_group_below_the_unnamed_level_lists_the_process",
        Files{{"proc/self/cgroup", "0::/\n"}, {"proc/self/mountinfo", V2_Mount("/..")}} +
            V2(V2_Top + "a/", Mi(8), Mi(1)) + Files{{V2_Top + "a/cgroup.procs", "1\n"}},
        Cannot_Know}),
    [](const ::testing::TestParamInfo<Answer_Case>& test) { return test.param.name; });
// clang-format on

// No descriptor to be had: the group's files are there, but cannot be read.
TEST_F(Memory_Group_Test, NoFreeDescriptorIsCannotKnow) {
  Tree(V2_Group_With_Limit("/box"));
  ASSERT_EQ(Read(), Bytes(5 * MiB));
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit lowered = saved;
  lowered.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::vector<int> taken;
  for (int descriptor; (descriptor = dup(0)) >= 0;) taken.push_back(descriptor);
  const Memory_Answer reading = Read();
  for (const int descriptor : taken) close(descriptor);
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(reading, Cannot_Know);
}

// The tightest of the group and the groups above it counts, whichever
// level it is at; a group without a limit limits nothing.
TEST_F(Memory_Group_Test, TheTightestOfTheNestedGroupsCounts) {
  Tree(Files{{"proc/self/cgroup", "5:cpu:/\n4:memory:/outer/middle/inner\n0::/\n"},
             {"proc/self/mountinfo", V1_Mounts}} +
       V1(V1_Top, V1_Unlimited, Mi(900)) + V1(V1_Top + "outer/", Mi(64), Mi(34)) +
       V1(V1_Top + "outer/middle/", Mi(32), Mi(20)) +
       V1(V1_Top + "outer/middle/inner/", Mi(64), Mi(10)));
  EXPECT_EQ(Read(), Bytes(12 * MiB));
}

// memory.high counts as a limit where it is the lower: past it the kernel
// throttles the group, which with no swap looks like a hang.
TEST_F(Memory_Group_Test, CgroupV2WithMaxAtTheLeafAndALimitAbove) {
  Tree(Files{{"proc/self/cgroup", "0::/service/task\n"},
             {"proc/self/mountinfo", V2_Mount("/")},
             {V2_Top + "cgroup.controllers", "memory\n"}} +
       V2(V2_Top + "service/", Mi(100), Mi(30)) + V2(V2_Top + "service/task/", "max", Mi(5)));
  EXPECT_EQ(Read(), Bytes(70 * MiB));
  Tree({{V2_Top + "service/task/memory.high", Mi(50) + "\n"}});
  EXPECT_EQ(Read(), Bytes(45 * MiB));
  Tree({{V2_Top + "service/task/memory.max", Mi(40) + "\n"}});
  EXPECT_EQ(Read(), Bytes(35 * MiB));
}

// A container sees its own group as the top of the hierarchy: the mount's
// root is the group's path, and a mount point may have escaped blanks.
TEST_F(Memory_Group_Test, AContainersGroupIsTheTopOfItsMount) {
  Tree(Files{{"proc/self/cgroup", "4:memory:/docker/abc\n"},
             {"proc/self/mountinfo",
              "36 25 0:33 /docker/abc /sys/fs/cgroup/mem\\040ory ro - cgroup cgroup rw,memory\n"}} +
       V1("sys/fs/cgroup/mem ory/", Mi(8), Mi(3)));
  EXPECT_EQ(Read(), Bytes(5 * MiB));
}

TEST_F(Memory_Group_Test, UsageAboveTheLimitLeavesNothing) {
  Tree(Files{{"proc/self/cgroup", "4:memory:/full\n"}, {"proc/self/mountinfo", V1_Mounts}} +
       V1(V1_Top, V1_Unlimited, Mi(9)) + V1(V1_Top + "full/", Mi(8), Mi(9)));
  EXPECT_EQ(Read(), Bytes(0));
}

// A standard stream closed at the start leaves its descriptor free, and a
// file opened for the reading may take it: it must be closed again.
TEST_F(Memory_Group_Test, NoDescriptorOutlivesTheRead) {
  Tree(V1_Group_With_Limit("/group"));
  const int saved = dup(2);
  ASSERT_GE(saved, 0);
  close(2);
  const Memory_Answer reading = Read();
  const bool still_closed = fcntl(2, F_GETFD) < 0;
  dup2(saved, 2);
  close(saved);
  EXPECT_EQ(reading, Bytes(5 * MiB));
  EXPECT_TRUE(still_closed);
}

// Only memory that the kernel can drop without killing, swap or thrashing
// counts as free: the file LRU lists also hold pages freed with MADV_FREE,
// even once their owner writes them again; the page cache holds shared
// memory, and pages locked in memory, which sit on the unevictable list.
// The smaller of the lists and the cache less both counts, and of that the
// cache that processes map and a margin of a MiB stay the kernel's.
TEST_F(Memory_Group_Test, OnlyWhatTheKernelCanDropIsFree) {
  const std::uint64_t usage = 24 * MiB + 200 * 1024;
  const std::uint64_t margin = stack::Reclaim_Margin;
  const auto v1_stat = [](std::uint64_t cache, std::uint64_t shmem, std::uint64_t lists,
                          std::uint64_t unevictable, std::uint64_t mapped) {
    return "total_cache " + std::to_string(cache) + "\ntotal_shmem " + std::to_string(shmem) +
           "\ntotal_mapped_file " + std::to_string(mapped) + "\ntotal_inactive_file " +
           std::to_string(lists) + "\ntotal_active_file 0\ntotal_unevictable " +
           std::to_string(unevictable) + "\n";
  };
  const auto read_with = [&](const std::string& statistics) {
    Tree(Files{{"proc/self/cgroup", "4:memory:/box\n"}, {"proc/self/mountinfo", V1_Mounts}} +
         V1(V1_Top, V1_Unlimited, Mi(100)) +
         V1(V1_Top + "box/", Mi(32), std::to_string(usage), statistics));
    return Read();
  };
  // A stack freed lazily and written again: on the lists, but no cache.
  EXPECT_EQ(read_with(v1_stat(0, 0, 24 * MiB, 0, 0)), Bytes(32 * MiB - usage));
  // Clean cache, less the shared memory among it and the margin.
  EXPECT_EQ(read_with(v1_stat(20 * MiB, 8 * MiB, 20 * MiB, 0, 0)),
            Bytes(32 * MiB - (usage - 12 * MiB + margin)));
  // Less on the lists than in the cache: the lists count.
  EXPECT_EQ(read_with(v1_stat(20 * MiB, 0, 3 * MiB, 0, 0)),
            Bytes(32 * MiB - (usage - 3 * MiB + margin)));
  // Cache locked in memory beside pages freed lazily and written again: each
  // side alone counts 16 MiB more than the kernel can drop.
  EXPECT_EQ(read_with(v1_stat(17 * MiB, 0, 17 * MiB, 16 * MiB, 0)), Bytes(32 * MiB - usage));
  // The cache that processes map stays.
  EXPECT_EQ(read_with(v1_stat(20 * MiB, 0, 20 * MiB, 0, 6 * MiB)),
            Bytes(32 * MiB - (usage - 14 * MiB + margin)));
  // Without the counters of the cache by type, nothing counts.
  EXPECT_EQ(read_with("total_cache " + Mi(20) + "\ntotal_inactive_file " + Mi(16) + "\n"),
            Bytes(32 * MiB - usage));
  // v2, with the limit on the parent and the cache left there by a sibling.
  Tree(Files{{"proc/self/cgroup", "0::/pod/program\n"}, {"proc/self/mountinfo", V2_Mount("/")}} +
       V2(V2_Top + "pod/", Mi(64), Mi(60),
          "anon " + Mi(10) + "\nfile " + Mi(50) + "\nactive_file " + Mi(20) + "\ninactive_file " +
              Mi(30) + "\nshmem " + Mi(5) + "\nfile_mapped " + Mi(2) + "\nunevictable " + Mi(1) +
              "\n") +
       V2(V2_Top + "pod/program/", "max", Mi(1)));
  EXPECT_EQ(Read(), Bytes(46 * MiB - margin));
  Tree({{V2_Top + "pod/memory.stat",
         "file " + Mi(50) + "\nactive_file " + Mi(20) + "\ninactive_file " + Mi(30) + "\n"}});
  EXPECT_EQ(Read(), Bytes(4 * MiB));
}

// cgroup v1 names the tightest limit above the group, those above the
// mount included. Out of sight it counts against the group's own use, a
// cap at least; in sight, that group's own usage counts, what the groups
// beside the process's own hold among it.
TEST_F(Memory_Group_Test, ALimitAboveTheGroupCounts) {
  Tree(Files{{"proc/self/cgroup", "4:memory:/docker/abc\n"},
             {"proc/self/mountinfo", V1_Memory_Mount("/docker/abc", "/sys/fs/cgroup/memory")}} +
       V1(V1_Top, V1_Unlimited, Mi(10), "hierarchical_memory_limit " + Mi(32) + "\n"));
  EXPECT_EQ(Read(), Bytes(22 * MiB));
  Tree(Files{{"proc/self/cgroup", "4:memory:/pod/box\n"}, {"proc/self/mountinfo", V1_Mounts}} +
       V1(V1_Top + "pod/", Mi(32), Mi(30)) +
       V1(V1_Top + "pod/box/", V1_Unlimited, Mi(10), "hierarchical_memory_limit " + Mi(32) + "\n"));
  EXPECT_EQ(Read(), Bytes(2 * MiB));
}

// The hierarchy mounted twice: the mount the process sees, and of those the
// one that shows the most groups above its own, is read.
TEST_F(Memory_Group_Test, TheMountThatShowsTheMostGroupsIsRead) {
  // A subtree bound first, then the whole hierarchy, then a mount that
  // covers an earlier whole-hierarchy mount at /covered.
  Tree(Files{{"proc/self/cgroup", "4:memory:/outer/inner\n"},
             {"proc/self/mountinfo", V1_Memory_Mount("/", "/covered") +
                                         V1_Memory_Mount("/outer", "/mnt/outer") +
                                         V1_Memory_Mount("/", "/sys/fs/cgroup/memory") +
                                         "39 25 0:40 / /covered rw - tmpfs tmpfs rw\n"}} +
       V1(V1_Top + "outer/", Mi(32), Mi(20)) + V1(V1_Top + "outer/inner/", Mi(64), Mi(10)) +
       V1("mnt/outer/inner/", Mi(64), Mi(10)) + V1("covered/outer/", Mi(16), Mi(15)) +
       V1("covered/outer/inner/", Mi(64), Mi(10)));
  EXPECT_EQ(Read(), Bytes(12 * MiB));
}

// However many mounts show the hierarchy, the one that shows the most groups
// and is not covered is read.
TEST_F(Memory_Group_Test, AnyNumberOfMountsIsChosenAmong) {
  std::string subtrees;
  for (int mount = 1; mount <= 6; ++mount) {
    subtrees += V1_Memory_Mount("/outer", "/mnt/m" + std::to_string(mount));
  }
  const std::string whole = V1_Memory_Mount("/", "/sys/fs/cgroup/memory");
  Tree(Files{{"proc/self/cgroup", "4:memory:/outer/inner\n"},
             {"proc/self/mountinfo", subtrees + whole}} +
       V1(V1_Top + "outer/", Mi(32), Mi(20)) + V1(V1_Top + "outer/inner/", Mi(64), Mi(10)) +
       V1("mnt/m1/inner/", Mi(64), Mi(8)));
  EXPECT_EQ(Read(), Bytes(12 * MiB));
  // The whole hierarchy covered: the first of the subtrees left is read.
  Tree({{"proc/self/mountinfo",
         whole + subtrees + "60 25 0:40 / /sys/fs/cgroup rw - tmpfs tmpfs rw\n"}});
  EXPECT_EQ(Read(), Bytes(56 * MiB));
}

// A cgroup namespace without a mount of its own names its root "/", and the
// hierarchy's mount shows a root above it: the group is the one that many
// levels below the mount point that holds the process.
TEST_F(Memory_Group_Test, ACgroupNamespaceWithoutItsOwnMount) {
  Tree(Files{{"proc/self/cgroup", "4:memory:/\n"},
             {"proc/self/mountinfo", V1_Memory_Mount("/../..", "/sys/fs/cgroup/memory")},
             {V1_Top + "a/other/cgroup.procs", "1\n"},
             {V1_Top + "a/own/cgroup.procs", "1\n" + Process}} +
       V1(V1_Top, V1_Unlimited, Mi(100)) + V1(V1_Top + "a/", Mi(64), Mi(60)) +
       V1(V1_Top + "a/other/", Mi(1), "0") + V1(V1_Top + "a/own/", Mi(16), Mi(2)));
  EXPECT_EQ(Read(), Bytes(4 * MiB));
  // In a group below the namespace's root, on cgroup v2.
  Tree(Files{{"proc/self/cgroup", "0::/task\n"},
             {"proc/self/mountinfo", V2_Mount("/..")},
             {V2_Top + "b/task/cgroup.procs", Process}} +
       V2(V2_Top + "b/", Mi(32), Mi(4)) + V2(V2_Top + "b/task/", "max", Mi(4)));
  EXPECT_EQ(Read(), Bytes(28 * MiB));
  // No group there holds the process: nothing is guessed.
  Tree({{V2_Top + "b/task/cgroup.procs", "1\n"}});
  EXPECT_EQ(Read(), Cannot_Know);
}

// A namespace whose hierarchy has no mount shows its root at the usual
// mount point, where the group there lists the process: else it is a
// guess, and nothing is known.
TEST_F(Memory_Group_Test, WithoutAMountTheUsualMountPointIsTheNamespacesRoot) {
  Tree(Files{{"proc/self/cgroup", "0::/task\n"},
             {"proc/self/mountinfo", "25 1 0:22 / /sys rw - sysfs sysfs rw\n"},
             {V2_Top + "task/cgroup.procs", "1\n" + Process}} +
       V2(V2_Top, Mi(16), Mi(6)) + V2(V2_Top + "task/", Mi(8), Mi(1)));
  EXPECT_EQ(Read(), Bytes(7 * MiB));
  Tree({{V2_Top + "task/cgroup.procs", "1\n"}});
  EXPECT_EQ(Read(), Cannot_Know);
}

// Without /proc, the usual mount point stands for the group where that
// group lists the process, as a container with a cgroup namespace of its
// own sees it; outside one, the top of the hierarchy does not, and nothing
// is known (taking it for the group would take the host's "no limit").
TEST_F(Memory_Group_Test, WithoutProcTheUsualMountPointIsTheGroupThatListsTheProcess) {
  Tree(V2(V2_Top, Mi(16), Mi(6), "file " + Mi(3) + "\nshmem 0\ninactive_file " + Mi(3) +
                                     "\nfile_mapped 0\n") +
       Files{{V2_Top + "cgroup.procs", Process}});
  EXPECT_EQ(Read(), Bytes(12 * MiB));
  Tree(V1(V1_Top, Mi(16), Mi(6)) + Files{{V1_Top + "cgroup.procs", Process}});
  EXPECT_EQ(Read(), Bytes(10 * MiB));
  Tree({{V1_Top + "cgroup.procs", "1\n"}});
  EXPECT_EQ(Read(), Cannot_Know);
  // The group below the top that lists the process is found by a search.
  Tree(V1(V1_Top + "other/", Mi(1), "0") + V1(V1_Top + "pod/", Mi(12), Mi(2)) +
       V1(V1_Top + "pod/task/", Mi(8), Mi(1)) +
       Files{{V1_Top + "other/cgroup.procs", "1\n"}, {V1_Top + "pod/cgroup.procs", ""},
             {V1_Top + "pod/task/cgroup.procs", Process}});
  EXPECT_EQ(Read(), Bytes(7 * MiB));
}

// Group names may be 255 bytes each, and a group's path as long as the
// kernel writes one: a path past Group_Path's capacity is unknown, and
// reading the groups above it instead would take their room for the
// process's own; nor is the v2 line's group read in its stead.
TEST_F(Memory_Group_Test, LongGroupPaths) {
  std::string group;
  for (int level = 0; level < 12; ++level) group += "/" + std::string(250, 'a' + level);
  Tree(V1_Group_With_Limit(group) + V1(V1_Top, Mi(64), Mi(1)));
  EXPECT_EQ(Read(), Bytes(5 * MiB));
  while (group.size() < stack::Group_Path::Capacity) group += "/" + std::string(250, 'x');
  Tree({{"proc/self/cgroup", "4:memory:" + group + "\n0::/\n"},
        {"proc/self/mountinfo", V1_Mounts + V2_Mount("/", "/v2")}});
  Tree(V2("v2/", Mi(64), Mi(1)));
  EXPECT_EQ(Read(), Cannot_Know);
}

// Fault b. With no mount of the hierarchy, a group path that fits alone
// but not below the usual mount point is unknown, not the namespace's root.
TEST_F(Memory_Group_Test, AGroupPathTooLongForTheUsualMountPointIsUnknown) {
  std::string group;
  while (group.size() + 252 < stack::Group_Path::Capacity - 1) {
    group += "/" + std::string(250, 'a');
  }
  group += "/" + std::string(stack::Group_Path::Capacity - 1 - group.size() - 1, 'b');
  ASSERT_EQ(group.size(), stack::Group_Path::Capacity - 1);
  Tree(Files{{"proc/self/cgroup", "0::" + group + "\n"},
             {"proc/self/mountinfo", "25 1 0:22 / /sys rw - sysfs sysfs rw\n"}} +
       V2(V2_Top, Mi(16), Mi(6)));
  EXPECT_EQ(Read(), Cannot_Know);
}

// Fault c. A line of mountinfo is as long as the kernel writes it: two
// paths of 4,095 bytes, each byte escaped as four, before the mount that
// shows the group.
TEST_F(Memory_Group_Test, AMountLineOfTwoEscapedLongPathsIsRead) {
  std::string escaped;
  for (int name = 0; name < 16; ++name) {
    escaped += "/";
    for (int byte = 0; byte < 250; ++byte) escaped += "\\040";
  }
  const std::string long_line =
      "50 25 0:45 " + escaped + " /mnt" + escaped + " rw - tmpfs tmpfs rw\n";
  ASSERT_GT(long_line.size(), 32000u);
  Tree(V1_Group_With_Limit("/box") + Files{{"proc/self/mountinfo", long_line + V1_Mounts}});
  EXPECT_EQ(Read(), Bytes(5 * MiB));
}

// Fault d. A group whose files lie past PATH_MAX is read all the same: its
// folder is opened a component at a time. A path that long may be one the
// kernel cut: the group is the process's where it lists the process.
TEST_F(Memory_Group_Test, AGroupPastPathMaxIsRead) {
  std::string group;
  for (int level = 0; level < 17; ++level) group += "/" + std::string(250, 'a' + level);
  ASSERT_GT(V1_Top.size() + group.size(), 4096u);
  Tree(V1_Group_With_Limit(group));
  EXPECT_EQ(Read(), Cannot_Know);
  Tree({{V1_Top + group.substr(1) + "/cgroup.procs", Process}});
  EXPECT_EQ(Read(), Bytes(5 * MiB));
  // And on v2, with the limit on a group on the way.
  const std::string halfway = group.substr(0, 251 * 9);
  Tree(V2_Group_With_Limit(group) + V2(V2_Top + halfway.substr(1) + "/", Mi(6), Mi(5)) +
       V2(V2_Top + group.substr(1) + "/", "max", Mi(3)) +
       Files{{V2_Top + group.substr(1) + "/cgroup.procs", Process}});
  EXPECT_EQ(Read(), Bytes(MiB));
  // Below an unnamed level, where the group is looked for by its path.
  Tree(Files{{"proc/self/mountinfo", V2_Mount("/..")},
             {V2_Top + "pod" + group + "/cgroup.procs", Process}} +
       V2(V2_Top + "pod/", Mi(16), Mi(4)) + V2(V2_Top + "pod" + group + "/", Mi(4), Mi(2)));
  EXPECT_EQ(Read(), Bytes(2 * MiB));
}

// Fault e. A process in a cgroup namespace that the host moved to a group
// beside the namespace's root reads "/../beside": a mount whose root leads
// out alike shows it directly; one whose root lies higher, by ".." alone,
// shows it below unnamed levels.
TEST_F(Memory_Group_Test, AGroupMovedBesideTheNamespacesRootIsFound) {
  Tree(Files{{"proc/self/cgroup", "0::/../sibling\n"}, {"proc/self/mountinfo", V2_Mount("/..")}} +
       V2(V2_Top + "own/", Mi(32), Mi(1)) + V2(V2_Top + "sibling/", Mi(8), Mi(3)));
  EXPECT_EQ(Read(), Bytes(5 * MiB));
  // Two levels up: one unnamed level, the one whose sibling holds the process.
  Tree(Files{{"proc/self/mountinfo", V2_Mount("/../..")},
             {V2_Top + "pod/sibling/cgroup.procs", Process},
             {V2_Top + "other/sibling/cgroup.procs", "1\n"}} +
       V2(V2_Top + "pod/", Mi(6), Mi(4)) + V2(V2_Top + "pod/sibling/", Mi(8), Mi(3)) +
       V2(V2_Top + "other/sibling/", Mi(1), Mi(1)));
  EXPECT_EQ(Read(), Bytes(2 * MiB));
  // v1, with a mount of the sibling's own subtree.
  Tree(Files{{"proc/self/cgroup", "4:memory:/../sibling/task\n"},
             {"proc/self/mountinfo", V1_Memory_Mount("/../sibling", "/sys/fs/cgroup/memory")}} +
       V1(V1_Top, Mi(64), Mi(50)) + V1(V1_Top + "task/", Mi(8), Mi(3)));
  EXPECT_EQ(Read(), Bytes(5 * MiB));
  // A mount whose root does not lead out as far shows nothing of it.
  Tree({{"proc/self/cgroup", "4:memory:/../../sibling/task\n"}});
  EXPECT_EQ(Read(), Cannot_Know);
}

// The read system calls this process has made, as the kernel counts them.
std::optional<std::uint64_t> Reads_Made() {
  std::ifstream counts("/proc/self/io");
  for (std::string name; counts >> name;) {
    std::uint64_t count = 0;
    if (!(counts >> count)) break;
    if (name == "syscr:") return count;
  }
  return std::nullopt;
}

// Fault f. The unnamed levels are looked for where they were found last:
// one read of cgroup.procs, not one for each group beside the process's.
// And where the group's path goes on below them, only the groups that have
// that path are read.
TEST_F(Memory_Group_Test, TheUnnamedLevelsAreLookedForWhereTheyWereFoundLast) {
  if (!Reads_Made()) GTEST_SKIP() << "no /proc/self/io";
  constexpr int Beside = 300;
  Files files{{"proc/self/cgroup", "0::/\n"}, {"proc/self/mountinfo", V2_Mount("/..")}};
  for (int group = 0; group < Beside; ++group) {
    const std::string folder = V2_Top + "group-" + std::to_string(group) + "/";
    files = files + V2(folder, "max", Mi(1)) +
            Files{{folder + "cgroup.procs", group == Beside / 2 ? Process : "1\n2\n"}};
  }
  Tree(files + V2(V2_Top + "group-" + std::to_string(Beside / 2) + "/", Mi(8), Mi(3)));
  stack::Memory_Group group;
  const std::uint64_t before_first = *Reads_Made();
  ASSERT_EQ(group.Read(true, Root().c_str()), Bytes(5 * MiB));
  const std::uint64_t before_second = *Reads_Made();
  ASSERT_EQ(group.Read(true, Root().c_str()), Bytes(5 * MiB));
  const std::uint64_t after = *Reads_Made();
  EXPECT_LT(after - before_second, 30u) << "the first read took " << before_second - before_first;
  // Moved: looked for again.
  Tree({{V2_Top + "group-" + std::to_string(Beside / 2) + "/cgroup.procs", "1\n"},
        {V2_Top + "group-7/cgroup.procs", Process}});
  EXPECT_EQ(group.Read(true, Root().c_str()), No_Limit);
  // The group's path goes on below the unnamed level: only the one group
  // that has it is read.
  Tree({{"proc/self/cgroup", "0::/task\n"}, {V2_Top + "group-9/task/cgroup.procs", Process}});
  Tree(V2(V2_Top + "group-9/task/", Mi(4), Mi(1)));
  const std::uint64_t before_search = *Reads_Made();
  EXPECT_EQ(group.Read(true, Root().c_str()), Bytes(3 * MiB));
  EXPECT_LT(*Reads_Made() - before_search, 30u);
}

// A search opens no more than its bound, what each open makes the kernel
// keep being charged to the process's own group: past it, nothing is known,
// however many groups are left to look at.
TEST_F(Memory_Group_Test, TheSearchGivesUpPastItsBound) {
  if (!Reads_Made()) GTEST_SKIP() << "no /proc/self/io";
  constexpr int Beside = 1500;
  Files files{{"proc/self/cgroup", "0::/\n"}, {"proc/self/mountinfo", V2_Mount("/..")}};
  for (int group = 0; group < Beside; ++group) {
    files[V2_Top + "group-" + std::to_string(group) + "/cgroup.procs"] = "1\n";
  }
  Tree(files);
  const std::uint64_t before = *Reads_Made();
  EXPECT_EQ(Read(), Cannot_Know);
  // Two reads of each cgroup.procs looked at: one for its lines, one for its end.
  EXPECT_LT(*Reads_Made() - before, std::uint64_t{Beside});
}

// The kernel writes at most PATH_MAX less a byte of a group's path and says
// nothing where it cut one: such a path is the process's group where that
// lists the process, else the group below its last whole name that does.
TEST_F(Memory_Group_Test, APathTheKernelMayHaveCutIsChecked) {
  std::string whole;
  while (whole.size() < 4200) whole += "/" + std::string(250, 'a' + whole.size() / 251);
  const std::string cut = whole.substr(0, stack::Longest_Whole_Group_Path + 1);
  const std::string parent = cut.substr(0, cut.rfind('/'));
  Tree(Files{{"proc/self/cgroup", "0::" + cut + "\n"}, {"proc/self/mountinfo", V2_Mount("/")}} +
       V2(V2_Top + parent.substr(1) + "/", Mi(64), Mi(1)) +
       V2(V2_Top + whole.substr(1) + "/", Mi(8), Mi(3)) +
       Files{{V2_Top + whole.substr(1) + "/cgroup.procs", Process}});
  EXPECT_EQ(Read(), Bytes(5 * MiB));
}

// A process moved while a recursion goes on: a reading of the group found
// before that says "no limit" (which would stop the asking) is taken only
// once the group is looked for afresh.
TEST_F(Memory_Group_Test, NoLimitIsTakenOnlyFromTheGroupFoundAfresh) {
  stack::Memory_Group group;
  Tree(Files{{"proc/self/cgroup", "4:memory:/roomy\n"}, {"proc/self/mountinfo", V1_Mounts}} +
       V1(V1_Top, V1_Unlimited, Mi(100)) + V1(V1_Top + "roomy/", V1_Unlimited, Mi(1)) +
       V1(V1_Top + "small/", Mi(8), Mi(2)));
  EXPECT_EQ(group.Read(true, Root().c_str()), No_Limit);
  Tree({{"proc/self/cgroup", "4:memory:/small\n"}});
  EXPECT_EQ(group.Read(false, Root().c_str()), Bytes(6 * MiB));
}

// The search reads each folder's entries a batch at a time, and finds the
// group however many batches come before it.
TEST_F(Memory_Group_Test, TheSearchGoesThroughEveryBatch) {
  Files files{{"proc/self/cgroup", "0::/task\n"}, {"proc/self/mountinfo", V2_Mount("/../..")}};
  for (int group = 0; group < 200; ++group) {
    files[V2_Top + "a" + std::to_string(group) + std::string(200, 'x') + "/"] = "";
  }
  files = files + Files{{V2_Top + "pod/own/task/cgroup.procs", Process}} +
          V2(V2_Top + "pod/own/task/", Mi(8), Mi(3));
  for (int group = 0; group < 200; ++group) {
    files[V2_Top + "pod/b" + std::to_string(group) + std::string(200, 'y') + "/task/"] = "";
  }
  Tree(files);
  EXPECT_EQ(Read(), Bytes(5 * MiB));
}

// A group is read as often as asked, and looked for again when asked or
// when the last finding failed: what changed in the meantime counts, a move
// to another group among it.
TEST_F(Memory_Group_Test, EachReadSeesTheGroupAsItIsThen) {
  stack::Memory_Group group;
  EXPECT_EQ(group.Read(false, Root().c_str()), Cannot_Know);  // nothing there yet
  Tree(V1_Group_With_Limit("/group") + V1(V1_Top + "group/", Mi(32), Mi(4)));
  EXPECT_EQ(group.Read(false, Root().c_str()), Bytes(28 * MiB));
  Tree({{V1_Top + "group/memory.usage_in_bytes", Mi(24)}});
  EXPECT_EQ(group.Read(false, Root().c_str()), Bytes(8 * MiB));
  Tree(Files{{"proc/self/cgroup", "4:memory:/moved\n"}} + V1(V1_Top + "moved/", Mi(16), Mi(4)));
  EXPECT_EQ(group.Read(false, Root().c_str()), Bytes(8 * MiB));  // where it was found
  EXPECT_EQ(group.Read(true, Root().c_str()), Bytes(12 * MiB));
}

}  // namespace
