// A memory control group made for the test's runs of a program, inside the
// group of the test itself, with a limit on the memory of what runs in it
// or none (a group inside another that holds the limit); removed again when
// done. cgroup v1's memory controller or cgroup v2, at their usual mount
// points. Making one needs root (or a delegated group) and a memory
// controller: where there is none, the tests that need it skip.
//
// On cgroup v2 a group that holds processes cannot hand its controllers
// down to groups inside it. Where the test's own group has not handed the
// memory controller down, it is done as a container's runtime does it: the
// processes of that group move into a leaf group of their own beside the
// groups made here ("marrowquint-tests"), and the group hands the memory
// controller down. The leaf stays, with whatever processes are in it.
//
// Beside the groups, the load that other processes put on a group: memory
// that a process holds, and clean file cache.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace testing_support {

// The files of a group that the tests read or put a fault into: its limit
// (v1 memory.limit_in_bytes, v2 memory.max), v2's memory.high (v1 has
// none), what it uses (v1 memory.usage_in_bytes, v2 memory.current), its
// statistics (memory.stat), and the processes it holds (cgroup.procs).
enum class Group_File { Limit, High_Limit, Usage, Statistics, Processes };

class Memory_Cgroup {
 public:
  // Makes a group with this limit; Usable() says whether that worked.
  explicit Memory_Cgroup(std::size_t limit);
  // Makes a group inside `parent`, with a limit of its own or none. It must
  // be destroyed before its parent.
  Memory_Cgroup(const Memory_Cgroup& parent, std::optional<std::size_t> limit);
  ~Memory_Cgroup();
  Memory_Cgroup(const Memory_Cgroup&) = delete;
  Memory_Cgroup& operator=(const Memory_Cgroup&) = delete;

  bool Usable() const { return !folder_.empty(); }
  bool Is_V2() const { return v2_; }

  // Moves the calling process into the group (in a child, before exec).
  // Async-signal-safe; false if it failed.
  bool Join() const;

  // Moves a running process into the group, as a host moves a container's
  // process; false if it failed.
  bool Move(pid_t process) const;

  // The path of one of the group's files: empty for High_Limit on v1.
  std::string File(Group_File file) const;

  // The memory the group uses now, its own and its groups' inside it.
  std::optional<std::uint64_t> Usage() const;

  // How many processes the OOM killer has killed in the group (the
  // oom_kill line of v1 memory.oom_control, v2 memory.events); none where
  // that cannot be read (a kernel older than 4.13 has no such line).
  std::optional<std::uint64_t> Oom_Kills() const;

  // Sets the group's limit afresh, as `docker update --memory` does while
  // its processes run; false if the kernel refused it.
  bool Set_Limit(std::size_t limit) const;

 private:
  void Make(const std::string& folder, std::optional<std::size_t> limit);

  std::string folder_;
  std::string procs_;  // the folder's cgroup.procs
  bool v2_ = false;
};

// Why no memory control group can be made here; empty if one can.
std::string Memory_Cgroup_Unavailable();

// How a holder holds its memory: every page touched; or touched, given back
// lazily (MADV_FREE, as some allocators free) and written again, which
// leaves the pages on the group's inactive file list although the kernel
// can no longer drop them; or as page cache of a file on /var/tmp's disk,
// mapped and locked in memory, which stays page cache (memory.stat's file)
// although on the unevictable list.
enum class Held { Touched, Freed_Lazily_And_Written_Again, Locked_Page_Cache };

// A process of the test in the group that takes `bytes` of memory of its
// own and holds it until this is destroyed.
class Memory_Holder {
 public:
  Memory_Holder(const Memory_Cgroup& group, std::size_t bytes,
                Held held = Held::Touched);
  ~Memory_Holder();
  Memory_Holder(const Memory_Holder&) = delete;
  Memory_Holder& operator=(const Memory_Holder&) = delete;

  // Whether it holds the memory: false if the process could not be made,
  // the group would not give it the memory, or it has been killed since
  // (the OOM killer's choice, say).
  bool Holding() const;

 private:
  pid_t process_ = -1;
  bool holding_ = false;
};

// Clean file cache charged to the group: a process in it writes `bytes` to
// a new file in `folder`, which must be on a disk file system (tmpfs pages
// are no cache the kernel can drop), syncs it and reads it back. The file
// is removed when this is destroyed.
class File_Cache {
 public:
  File_Cache(const Memory_Cgroup& group, std::size_t bytes, const std::string& folder);
  ~File_Cache();
  File_Cache(const File_Cache&) = delete;
  File_Cache& operator=(const File_Cache&) = delete;

  bool Filled() const { return filled_; }

 private:
  std::string path_;
  bool filled_ = false;
};

}  // namespace testing_support
