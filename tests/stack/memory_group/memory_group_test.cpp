// Reading what memory a process may still take from made-up cgroup trees:
// /proc/self/cgroup, /proc/self/mountinfo and the groups' files, under a
// folder that stands for "/".
#include "stack/memory_group/memory_group.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace {

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
const std::string V1_Unlimited = "9223372036854771712";

class Memory_Group_Test : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/marrowquint-cgroups-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    root_ = name;
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // Writes each file (path below the root: contents).
  void Tree(const std::map<std::string, std::string>& files) {
    for (const auto& [path, contents] : files) {
      const std::filesystem::path file = root_ / path;
      std::filesystem::create_directories(file.parent_path());
      std::ofstream(file) << contents;
    }
  }

  std::optional<std::uint64_t> Memory_Left() { return stack::Memory_Left_In_Group(root_.c_str()); }

  std::string Root() const { return root_.string(); }

  std::filesystem::path root_;
};

const std::string V1_Mounts =
    "25 1 0:22 / /sys/fs/cgroup rw - tmpfs tmpfs rw\n"
    "33 25 0:30 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
    "36 25 0:33 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
    "42 25 0:39 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";

// The tightest of the group and the groups above it counts, whichever
// level it is at; a group without a limit limits nothing.
TEST_F(Memory_Group_Test, TheTightestOfTheNestedGroupsCounts) {
  const std::string top = "sys/fs/cgroup/memory/";
  Tree({{"proc/self/cgroup", "5:cpu:/\n4:memory:/outer/middle/inner\n0::/\n"},
        {"proc/self/mountinfo", V1_Mounts},
        {top + "memory.limit_in_bytes", V1_Unlimited + "\n"},
        {top + "memory.usage_in_bytes", std::to_string(900 * MiB) + "\n"},
        {top + "outer/memory.limit_in_bytes", std::to_string(64 * MiB) + "\n"},
        {top + "outer/memory.usage_in_bytes", std::to_string(34 * MiB) + "\n"},
        {top + "outer/middle/memory.limit_in_bytes", std::to_string(32 * MiB) + "\n"},
        {top + "outer/middle/memory.usage_in_bytes", std::to_string(20 * MiB) + "\n"},
        {top + "outer/middle/inner/memory.limit_in_bytes", std::to_string(64 * MiB)},
        {top + "outer/middle/inner/memory.usage_in_bytes", std::to_string(10 * MiB)}});
  EXPECT_EQ(Memory_Left(), 12 * MiB);
}

// memory.high counts as a limit where it is the lower: past it the kernel
// throttles the group, which with no swap looks like a hang.
TEST_F(Memory_Group_Test, CgroupV2WithMaxAtTheLeafAndALimitAbove) {
  Tree({{"proc/self/cgroup", "0::/service/task\n"},
        {"proc/self/mountinfo", "30 1 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n"},
        {"sys/fs/cgroup/cgroup.controllers", "memory\n"},
        {"sys/fs/cgroup/service/memory.max", std::to_string(100 * MiB) + "\n"},
        {"sys/fs/cgroup/service/memory.high", "max\n"},
        {"sys/fs/cgroup/service/memory.current", std::to_string(30 * MiB) + "\n"},
        {"sys/fs/cgroup/service/task/memory.max", "max\n"},
        {"sys/fs/cgroup/service/task/memory.current", std::to_string(5 * MiB) + "\n"}});
  EXPECT_EQ(Memory_Left(), 70 * MiB);
  Tree({{"sys/fs/cgroup/service/task/memory.high", std::to_string(50 * MiB) + "\n"}});
  EXPECT_EQ(Memory_Left(), 45 * MiB);
  Tree({{"sys/fs/cgroup/service/task/memory.max", std::to_string(40 * MiB) + "\n"}});
  EXPECT_EQ(Memory_Left(), 35 * MiB);
}

// A container sees its own group as the top of the hierarchy: the mount's
// root is the group's path, and a mount point may have escaped blanks.
TEST_F(Memory_Group_Test, AContainersGroupIsTheTopOfItsMount) {
  Tree({{"proc/self/cgroup", "4:memory:/docker/abc\n"},
        {"proc/self/mountinfo",
         "36 25 0:33 /docker/abc /sys/fs/cgroup/mem\\040ory ro - cgroup cgroup rw,memory\n"},
        {"sys/fs/cgroup/mem ory/memory.limit_in_bytes", std::to_string(8 * MiB)},
        {"sys/fs/cgroup/mem ory/memory.usage_in_bytes", std::to_string(3 * MiB)}});
  EXPECT_EQ(Memory_Left(), 5 * MiB);
}

TEST_F(Memory_Group_Test, UsageAboveTheLimitLeavesNothing) {
  Tree({{"proc/self/cgroup", "4:memory:/full\n"},
        {"proc/self/mountinfo", V1_Mounts},
        {"sys/fs/cgroup/memory/full/memory.limit_in_bytes", std::to_string(8 * MiB)},
        {"sys/fs/cgroup/memory/full/memory.usage_in_bytes", std::to_string(9 * MiB)}});
  EXPECT_EQ(Memory_Left(), 0u);
}

// No limit at all, a limit no smaller than the machine's memory, or nothing
// to read: nothing is known to limit the process.
TEST_F(Memory_Group_Test, NoUsableLimitIsNoLimit) {
  EXPECT_EQ(Memory_Left(), std::nullopt);  // no /proc, no cgroup file system
  Tree({{"proc/self/cgroup", "4:memory:/roomy\n"},
        {"proc/self/mountinfo", V1_Mounts},
        {"sys/fs/cgroup/memory/memory.limit_in_bytes", V1_Unlimited},
        {"sys/fs/cgroup/memory/memory.usage_in_bytes", std::to_string(MiB)},
        {"sys/fs/cgroup/memory/roomy/memory.limit_in_bytes", std::to_string(std::uint64_t{1} << 50)},
        {"sys/fs/cgroup/memory/roomy/memory.usage_in_bytes", std::to_string(MiB)}});
  EXPECT_EQ(Memory_Left(), std::nullopt);
  // A group outside what the mount shows is not guessed at.
  Tree({{"proc/self/cgroup", "4:memory:/elsewhere\n"},
        {"proc/self/mountinfo",
         "36 25 0:33 /docker/abc /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"}});
  EXPECT_EQ(Memory_Left(), std::nullopt);
}

// A standard stream closed at the start leaves its descriptor free, and a
// file opened for the reading may take it: it must be closed again.
TEST_F(Memory_Group_Test, NoDescriptorOutlivesTheRead) {
  Tree({{"proc/self/cgroup", "4:memory:/group\n"},
        {"proc/self/mountinfo", V1_Mounts},
        {"sys/fs/cgroup/memory/group/memory.limit_in_bytes", std::to_string(8 * MiB)},
        {"sys/fs/cgroup/memory/group/memory.usage_in_bytes", std::to_string(3 * MiB)}});
  const int saved = dup(2);
  ASSERT_GE(saved, 0);
  close(2);
  const auto left = Memory_Left();
  const bool still_closed = fcntl(2, F_GETFD) < 0;
  dup2(saved, 2);
  close(saved);
  EXPECT_EQ(left, 5 * MiB);
  EXPECT_TRUE(still_closed);
}

// File cache, active or not, is memory the kernel takes back before it
// refuses a charge: it is not in use. Shared memory is not file cache.
TEST_F(Memory_Group_Test, FileCacheIsNotMemoryInUse) {
  Tree({{"proc/self/cgroup", "4:memory:/cached\n"},
        {"proc/self/mountinfo", V1_Mounts},
        {"sys/fs/cgroup/memory/cached/memory.limit_in_bytes", std::to_string(64 * MiB)},
        {"sys/fs/cgroup/memory/cached/memory.usage_in_bytes", std::to_string(63 * MiB)},
        {"sys/fs/cgroup/memory/cached/memory.stat",
         "cache 1\nactive_file 1\ntotal_shmem " + std::to_string(8 * MiB) +
             "\ntotal_inactive_file " + std::to_string(40 * MiB) + "\ntotal_active_file " +
             std::to_string(13 * MiB) + "\n"}});
  EXPECT_EQ(Memory_Left(), 54 * MiB);
  // v2, with the limit on the parent and the cache left there by a sibling.
  Tree({{"proc/self/cgroup", "0::/pod/program\n"},
        {"proc/self/mountinfo", "30 1 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"},
        {"sys/fs/cgroup/pod/memory.max", std::to_string(64 * MiB)},
        {"sys/fs/cgroup/pod/memory.current", std::to_string(60 * MiB)},
        {"sys/fs/cgroup/pod/memory.stat", "anon 1\nactive_file " + std::to_string(20 * MiB) +
                                              "\ninactive_file " + std::to_string(30 * MiB) +
                                              "\nshmem " + std::to_string(5 * MiB) + "\n"},
        {"sys/fs/cgroup/pod/program/memory.max", "max"},
        {"sys/fs/cgroup/pod/program/memory.current", std::to_string(MiB)}});
  EXPECT_EQ(Memory_Left(), 54 * MiB);
}

// cgroup v1 names the tightest limit above the group, those above the
// mount included. Out of sight it counts against the group's own use, a
// cap at least; in sight, that group's own usage counts, what the groups
// beside the process's own hold among it.
TEST_F(Memory_Group_Test, ALimitAboveTheGroupCounts) {
  Tree({{"proc/self/cgroup", "4:memory:/docker/abc\n"},
        {"proc/self/mountinfo",
         "36 25 0:33 /docker/abc /sys/fs/cgroup/memory ro - cgroup cgroup rw,memory\n"},
        {"sys/fs/cgroup/memory/memory.limit_in_bytes", V1_Unlimited},
        {"sys/fs/cgroup/memory/memory.usage_in_bytes", std::to_string(10 * MiB)},
        {"sys/fs/cgroup/memory/memory.stat",
         "hierarchical_memory_limit " + std::to_string(32 * MiB) + "\n"}});
  EXPECT_EQ(Memory_Left(), 22 * MiB);
  const std::string pod = "sys/fs/cgroup/memory/pod/";
  Tree({{"proc/self/cgroup", "4:memory:/pod/box\n"},
        {"proc/self/mountinfo", V1_Mounts},
        {pod + "memory.limit_in_bytes", std::to_string(32 * MiB)},
        {pod + "memory.usage_in_bytes", std::to_string(30 * MiB)},
        {pod + "box/memory.limit_in_bytes", V1_Unlimited},
        {pod + "box/memory.usage_in_bytes", std::to_string(10 * MiB)},
        {pod + "box/memory.stat", "hierarchical_memory_limit " + std::to_string(32 * MiB) + "\n"}});
  EXPECT_EQ(Memory_Left(), 2 * MiB);
}

// The hierarchy mounted twice: the mount the process sees, and of those the
// one that shows the most groups above its own, is read.
TEST_F(Memory_Group_Test, TheMountThatShowsTheMostGroupsIsRead) {
  const std::string top = "sys/fs/cgroup/memory/";
  Tree({{"proc/self/cgroup", "4:memory:/outer/inner\n"},
        // A subtree bound first, then the whole hierarchy, then a mount that
        // hides an earlier whole-hierarchy mount at /hidden.
        {"proc/self/mountinfo",
         "36 25 0:33 / /hidden rw - cgroup cgroup rw,memory\n"
         "37 25 0:33 /outer /mnt/outer rw - cgroup cgroup rw,memory\n"
         "38 25 0:33 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"
         "39 25 0:40 / /hidden rw - tmpfs tmpfs rw\n"},
        {top + "outer/memory.limit_in_bytes", std::to_string(32 * MiB)},
        {top + "outer/memory.usage_in_bytes", std::to_string(20 * MiB)},
        {top + "outer/inner/memory.limit_in_bytes", std::to_string(64 * MiB)},
        {top + "outer/inner/memory.usage_in_bytes", std::to_string(10 * MiB)},
        {"mnt/outer/inner/memory.limit_in_bytes", std::to_string(64 * MiB)},
        {"mnt/outer/inner/memory.usage_in_bytes", std::to_string(10 * MiB)},
        {"hidden/outer/memory.limit_in_bytes", std::to_string(16 * MiB)},
        {"hidden/outer/memory.usage_in_bytes", std::to_string(15 * MiB)}});
  EXPECT_EQ(Memory_Left(), 12 * MiB);
}

// However many mounts show the hierarchy, the one that shows the most groups
// and is not hidden is read.
TEST_F(Memory_Group_Test, AnyNumberOfMountsIsChosenAmong) {
  const std::string top = "sys/fs/cgroup/memory/";
  std::string subtrees;
  for (int mount = 1; mount <= 6; ++mount) {
    subtrees += std::to_string(40 + mount) + " 25 0:33 /outer /mnt/m" + std::to_string(mount) +
                " rw - cgroup cgroup rw,memory\n";
  }
  const std::string whole = "38 25 0:33 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n";
  Tree({{"proc/self/cgroup", "4:memory:/outer/inner\n"},
        {"proc/self/mountinfo", subtrees + whole},
        {top + "outer/memory.limit_in_bytes", std::to_string(32 * MiB)},
        {top + "outer/memory.usage_in_bytes", std::to_string(20 * MiB)},
        {top + "outer/inner/memory.limit_in_bytes", std::to_string(64 * MiB)},
        {top + "outer/inner/memory.usage_in_bytes", std::to_string(10 * MiB)},
        {"mnt/m1/inner/memory.limit_in_bytes", std::to_string(64 * MiB)},
        {"mnt/m1/inner/memory.usage_in_bytes", std::to_string(8 * MiB)}});
  EXPECT_EQ(Memory_Left(), 12 * MiB);
  // The whole hierarchy hidden: the first of the subtrees left is read.
  Tree({{"proc/self/mountinfo",
         whole + subtrees + "60 25 0:40 / /sys/fs/cgroup rw - tmpfs tmpfs rw\n"}});
  EXPECT_EQ(Memory_Left(), 56 * MiB);
}

// A cgroup namespace without a mount of its own names its root "/", and the
// hierarchy's mount shows a root above it: the group is the one that many
// levels below the mount point that holds the process.
TEST_F(Memory_Group_Test, ACgroupNamespaceWithoutItsOwnMount) {
  const std::string process = std::to_string(getpid()) + "\n";
  const std::string top = "sys/fs/cgroup/memory/";
  Tree({{"proc/self/cgroup", "4:memory:/\n"},
        {"proc/self/mountinfo",
         "36 25 0:33 /../.. /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"},
        {top + "memory.limit_in_bytes", V1_Unlimited},
        {top + "a/memory.limit_in_bytes", std::to_string(64 * MiB)},
        {top + "a/memory.usage_in_bytes", std::to_string(60 * MiB)},
        {top + "a/other/memory.limit_in_bytes", std::to_string(MiB)},
        {top + "a/other/memory.usage_in_bytes", "0"},
        {top + "a/other/cgroup.procs", "1\n"},
        {top + "a/own/memory.limit_in_bytes", std::to_string(16 * MiB)},
        {top + "a/own/memory.usage_in_bytes", std::to_string(2 * MiB)},
        {top + "a/own/cgroup.procs", "1\n" + process}});
  EXPECT_EQ(Memory_Left(), 4 * MiB);
  // In a group below the namespace's root, on cgroup v2.
  Tree({{"proc/self/cgroup", "0::/task\n"},
        {"proc/self/mountinfo", "30 1 0:26 /.. /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"},
        {"sys/fs/cgroup/b/memory.max", std::to_string(32 * MiB)},
        {"sys/fs/cgroup/b/memory.current", std::to_string(4 * MiB)},
        {"sys/fs/cgroup/b/task/memory.max", "max"},
        {"sys/fs/cgroup/b/task/memory.current", std::to_string(4 * MiB)},
        {"sys/fs/cgroup/b/task/cgroup.procs", process}});
  EXPECT_EQ(Memory_Left(), 28 * MiB);
  // No group there holds the process: nothing is guessed.
  Tree({{"sys/fs/cgroup/b/task/cgroup.procs", "1\n"}});
  EXPECT_EQ(Memory_Left(), std::nullopt);
}

// A namespace whose hierarchy has no mount shows its root at the usual
// mount point.
TEST_F(Memory_Group_Test, WithoutAMountTheUsualMountPointIsTheNamespacesRoot) {
  Tree({{"proc/self/cgroup", "0::/task\n"},
        {"proc/self/mountinfo", "25 1 0:22 / /sys rw - sysfs sysfs rw\n"},
        {"sys/fs/cgroup/memory.max", std::to_string(16 * MiB)},
        {"sys/fs/cgroup/memory.current", std::to_string(6 * MiB)},
        {"sys/fs/cgroup/task/memory.max", std::to_string(8 * MiB)},
        {"sys/fs/cgroup/task/memory.current", std::to_string(MiB)}});
  EXPECT_EQ(Memory_Left(), 7 * MiB);
}

// Group names may be 255 bytes each, and a path as long as the system
// opens. One longer than that is unknown: reading the groups above it
// instead would take their room for the process's own.
TEST_F(Memory_Group_Test, LongGroupPaths) {
  std::string group;
  for (int level = 0; level < 12; ++level) group += "/" + std::string(250, 'a' + level);
  const std::string folder = "sys/fs/cgroup/memory" + group + "/";
  Tree({{"proc/self/cgroup", "4:memory:" + group + "\n"},
        {"proc/self/mountinfo", V1_Mounts},
        {"sys/fs/cgroup/memory/memory.limit_in_bytes", std::to_string(64 * MiB)},
        {"sys/fs/cgroup/memory/memory.usage_in_bytes", std::to_string(MiB)},
        {folder + "memory.limit_in_bytes", std::to_string(8 * MiB)},
        {folder + "memory.usage_in_bytes", std::to_string(5 * MiB)}});
  EXPECT_EQ(Memory_Left(), 3 * MiB);
  // Nor is the v2 line's group read in its stead.
  for (int level = 12; level < 17; ++level) group += "/" + std::string(250, 'a' + level);
  Tree({{"proc/self/cgroup", "4:memory:" + group + "\n0::/\n"},
        {"proc/self/mountinfo", V1_Mounts + "43 25 0:40 / /v2 rw - cgroup2 cgroup2 rw\n"},
        {"v2/memory.max", std::to_string(64 * MiB)},
        {"v2/memory.current", std::to_string(MiB)}});
  EXPECT_EQ(Memory_Left(), std::nullopt);
}

// Without /proc, the usual mount point stands for the group, as a container
// with a cgroup namespace of its own sees it.
TEST_F(Memory_Group_Test, WithoutProcTheUsualMountPointIsTheGroup) {
  Tree({{"sys/fs/cgroup/memory.max", std::to_string(16 * MiB)},
        {"sys/fs/cgroup/memory.current", std::to_string(6 * MiB)},
        {"sys/fs/cgroup/memory.stat", "inactive_file " + std::to_string(2 * MiB) + "\n"}});
  EXPECT_EQ(Memory_Left(), 12 * MiB);
}

// A group is read as often as asked, and looked for again when asked: what
// changed in the meantime counts, a move to another group among it.
TEST_F(Memory_Group_Test, EachReadSeesTheGroupAsItIsThen) {
  const std::string folder = "sys/fs/cgroup/memory/group/";
  Tree({{"proc/self/cgroup", "4:memory:/group\n"},
        {"proc/self/mountinfo", V1_Mounts},
        {folder + "memory.limit_in_bytes", std::to_string(32 * MiB)},
        {folder + "memory.usage_in_bytes", std::to_string(4 * MiB)}});
  stack::Memory_Group group;
  ASSERT_TRUE(group.Locate(Root().c_str()));
  EXPECT_EQ(group.Memory_Left(), 28 * MiB);
  Tree({{folder + "memory.usage_in_bytes", std::to_string(24 * MiB)}});
  EXPECT_EQ(group.Memory_Left(), 8 * MiB);
  Tree({{"proc/self/cgroup", "4:memory:/moved\n"},
        {"sys/fs/cgroup/memory/moved/memory.limit_in_bytes", std::to_string(16 * MiB)},
        {"sys/fs/cgroup/memory/moved/memory.usage_in_bytes", std::to_string(4 * MiB)}});
  ASSERT_TRUE(group.Locate(Root().c_str()));
  EXPECT_EQ(group.Memory_Left(), 12 * MiB);
}

}  // namespace
