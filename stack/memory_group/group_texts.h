// The memory controller's texts parsed, a line at a time, whatever their
// source: /proc/self/cgroup names the group, /proc/self/mountinfo where its
// hierarchy is mounted, memory.stat what the group holds. Nothing here opens
// a file: stack/memory_group/memory_group_linux.cpp reads the files through
// this, and the fuzzer (fuzz/group_reader_fuzzer.cpp) feeds it from memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "stack/memory_group/fixed_path.h"
#include "stack/memory_group/line_reader.h"

namespace stack {

// V2 first: the default is the zero, so that the static records that hold
// a version lie in zero-filled storage.
enum class Cgroup_Version { V2, V1 };

// A path of the hierarchy as the kernel writes it from the root of the
// process's cgroup namespace: in /proc/self/cgroup the group's, in
// mountinfo a mount's root. It may lead out of the namespace first: "/.."
// for each level up (a process that the host moved to a group beside the
// namespace's root reads "/../beside"; a mount of a group above the root,
// "/../.."), then the names down from there.
struct Group_Path_Parts {
  std::size_t levels_up = 0;    // the leading ".." components
  std::size_t names_start = 0;  // where the names begin: the path's length if none
  std::string_view names;       // "" or "/a/b"
};

// False for a path that is not absolute, has an empty component, or a "."
// or ".." anywhere but before the names: no path the kernel writes.
bool Split_Group_Path(std::string_view path, Group_Path_Parts& parts);

// The memory controller's group as /proc/self/cgroup names it: the v1
// memory line wins over v2's ("0::") on a host with both.
struct Process_Group {
  enum State {
    None,      // no line names a memory group: no group limits the process
    Named,     // `path` names it
    Unusable,  // its line names it by a path that does not fit or is none
  };
  Cgroup_Version version = Cgroup_Version::V2;
  Group_Path path;  // from its namespace's root: "/", "/a/b", "/../b"
  State state = None;

  // As before the first line, without a copy of the path on the stack.
  void Clear() {
    version = Cgroup_Version::V2;
    path.Clear();
    state = None;
  }
};

// Takes one line of /proc/self/cgroup. A v1 memory line whose path is
// unusable is not made up for by the v2 line.
void Take_Group_Line(Process_Group& group, std::string_view line);

// A mount of the group's hierarchy that shows the group. Its folder is the
// mount point, then `unnamed_levels` levels of groups whose names the
// namespace does not tell (the mount's root lies that many levels above the
// top of the group's path: "/../.." over "/task"), then the group's path
// from `path_below_start` on: what of it lies below the mount's root.
struct Group_Mount {
  Fixed_Path point;  // the mount point, unescaped
  std::size_t unnamed_levels = 0;
  std::size_t path_below_start = 0;
};

enum class Mount_Choice {
  Chosen,
  No_Mount,      // no mount of the hierarchy at all
  Out_Of_Sight,  // the hierarchy is mounted, but no mount shows the group
  Cannot_Know,   // the table could not be read whole, or a mount of the
                 // hierarchy not understood: the one left out might show it
};

// The mount of the group's hierarchy that the process sees and that shows
// the most groups above its own: a later mount at a mount point, or above
// it, covers the earlier ones there; of the mounts left, the one whose root
// lies highest, and of those the first. A mount shows the group where its
// root is the start of the group's path (both leading out of the namespace
// alike), or lies above the top of that path by ".." components alone.
// `chosen` is worked in as the table is read: it holds the mount only where
// the answer is Chosen.
Mount_Choice Choose_Mount(Text_Source& mount_table, Cgroup_Version version, std::string_view group,
                          Group_Mount& chosen);

// What memory.stat says of a group, the groups inside it included.
struct Group_Statistics {
  // The file LRU lists (v1 total_active_file and total_inactive_file, v2
  // active_file and inactive_file).
  std::uint64_t file_lists = 0;
  // The page cache (v1 total_cache, v2 file) and the shared memory among it
  // (v1 total_shmem, v2 shmem).
  std::optional<std::uint64_t> page_cache;
  std::optional<std::uint64_t> shared_memory;
  // v1: the tightest limit of the group and every group above it.
  std::optional<std::uint64_t> hierarchical_limit;

  // The memory that the kernel can take back without killing or swap:
  // clean cache it drops, dirty cache it writes back. The file LRU lists
  // also hold anonymous pages freed with MADV_FREE, which stay there even
  // once their owner writes them again, and the page cache holds shared
  // memory and tmpfs pages, which only swap could take: what counts is the
  // smaller of the lists and the cache less shared memory. Without both of
  // those counters, nothing counts.
  std::uint64_t Reclaimable() const;
};

void Take_Statistics_Line(Group_Statistics& statistics, Cgroup_Version version,
                          std::string_view line);

}  // namespace stack
