// The memory controller's files read as text, a line at a time, whatever
// their source: /proc/self/cgroup names the group, /proc/self/mountinfo
// where its hierarchy is mounted, memory.stat what the group holds. Nothing
// here opens a file; stack/memory_group/memory_group_linux.cpp reads them through this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "stack/memory_group/fixed_path.h"
#include "stack/memory_group/line_reader.h"

namespace stack {

enum class Cgroup_Version { V1, V2 };

// A decimal number; nullopt for anything else ("max" among them).
std::optional<std::uint64_t> Decimal(std::string_view text);

// The memory controller's group as /proc/self/cgroup names it: the v1
// memory line wins over v2's on a host with both.
struct Process_Group {
  Cgroup_Version version = Cgroup_Version::V2;
  Fixed_Path path;  // from its namespace's root: "/" or "/a/b"
  bool found = false;

  // As before the first line, without a copy of the path on the stack.
  void Clear() {
    version = Cgroup_Version::V2;
    path.Clear();
    found = false;
  }
};

// Takes one line of /proc/self/cgroup. A path that leaves its namespace's
// root ("/../x", as for a process moved out of it) or does not fit is no
// group that can be read; a v1 memory line's is then not made up for by
// the v2 line.
void Take_Group_Line(Process_Group& group, std::string_view line);

// A mount of the group's hierarchy that shows the group.
struct Group_Mount {
  Fixed_Path point;  // the mount point, unescaped
  // How much of the group's path the mount's root stands for: the group is
  // the rest of it below the mount point.
  std::size_t shown_length = 0;
  // How many levels the mount's root lies above the root of the process's
  // cgroup namespace ("/../.."): the group lies as many levels, whose names
  // the namespace hides, below the mount point, then its path.
  std::size_t levels_above = 0;
};

// Not_Shown: the hierarchy is mounted, but no mount shows the group.
enum class Mount_Found { Yes, No_Mount, Not_Shown, Cannot_Know };

// The mount of the group's hierarchy that the process sees and that shows
// the most groups above its own: a later mount at a mount point, or above
// it, hides the earlier ones there; of the mounts left, the one whose root
// lies highest. Cannot_Know where the table cannot be read whole or a
// mount's path does not fit, as the mount left out might be the one.
Mount_Found Choose_Mount(Text_Source& mount_table, Cgroup_Version version, std::string_view group,
                         Group_Mount& chosen);

// What memory.stat says of a group: its file cache, and (v1) the tightest
// limit of the group and every group above it.
struct Group_Statistics {
  std::uint64_t file_cache = 0;
  std::optional<std::uint64_t> hierarchical_limit;
};

void Take_Statistics_Line(Group_Statistics& statistics, Cgroup_Version version,
                          std::string_view line);

}  // namespace stack
