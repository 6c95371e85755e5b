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
#include "stack/memory_group/hierarchy_version.h"
#include "stack/memory_group/line_reader.h"

namespace stack {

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

// The longest group path that /proc/self/cgroup is sure to give whole: the
// kernel writes a path into a buffer of PATH_MAX bytes and says nothing
// where it cut one, so a path of this length or longer may be another
// group's (an ancestor's, say).
inline constexpr std::size_t Longest_Whole_Group_Path = 4094;

// The memory controller's group as /proc/self/cgroup names it: the v1
// memory line wins over v2's ("0::") on a host with both.
struct Process_Group {
  enum State {
    None,      // no line names a memory group, and every line was
               // understood: no group limits the process
    Named,     // `path` names it
    Unusable,  // its line names it by a path that does not fit or is none,
               // or no line names it where a line was not understood or
               // there was none (a kernel with cgroups writes one at least)
  };
  Cgroup_Version version = Cgroup_Version::V2;
  Group_Path path;  // from its namespace's root: "/", "/a/b", "/../b"
  State state = None;
  bool any_line = false;
  bool all_understood = true;

  // As before the first line, without a copy of the path on the stack.
  void Clear() {
    version = Cgroup_Version::V2;
    path.Clear();
    state = None;
    any_line = false;
    all_understood = true;
  }
  // Once every line is taken: what the lines say of a group they do not name.
  void End() {
    if (state == None && (!any_line || !all_understood)) state = Unusable;
  }
  // Whether the path may be a cut one: the group it leads to is the
  // process's only where that group lists the process.
  bool May_Be_Cut() const { return path.Length() > Longest_Whole_Group_Path; }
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

// How much of the page cache that the kernel could drop is left to it all
// the same, beside what processes map: a group filled to its last byte
// makes the kernel reclaim at every charge, and the cache of the files the
// group reads and writes as it runs would be dropped and read again.
inline constexpr std::uint64_t Reclaim_Margin = std::uint64_t{1} << 20;

// What memory.stat says of a group, the groups inside it included
// (Hierarchy_Version names the keys).
struct Group_Statistics {
  // The file LRU lists.
  std::uint64_t file_lists = 0;
  // The page cache, the shared memory among it, the pages that cannot be
  // evicted, and the page cache that processes map.
  std::optional<std::uint64_t> page_cache;
  std::optional<std::uint64_t> shared_memory;
  std::optional<std::uint64_t> unevictable;
  std::optional<std::uint64_t> mapped_file;
  // v1: the tightest limit of the group and every group above it.
  std::optional<std::uint64_t> hierarchical_limit;

  // The memory that the kernel can take back without killing, swap or
  // thrashing: clean cache it drops, dirty cache it writes back. The file
  // LRU lists also hold anonymous pages freed with MADV_FREE, which stay
  // there even once their owner writes them again; the page cache holds
  // shared memory and tmpfs pages, which only swap could take, and pages
  // locked in memory (on the unevictable list, not the file lists), which
  // nothing can. What counts is the smaller of the lists and the cache less
  // shared memory and unevictable pages; of that, the cache that processes
  // map (the text of running programs, this one's among them), which the
  // kernel would drop only to read it again at once, and Reclaim_Margin
  // stay the kernel's. Without the counters of the cache by type, or where
  // memory.stat could not be read, nothing counts.
  std::uint64_t Reclaimable() const;
};

void Take_Statistics_Line(Group_Statistics& statistics, Cgroup_Version version,
                          std::string_view line);

}  // namespace stack
