// How much more memory the process may take before its memory control group,
// or a group above it that the process can see, is full, as a container's
// runtime sizes itself to its group.
//
// The memory controller's group is found from /proc/self/cgroup (cgroup v1,
// whose memory line wins on a host with both, or v2) and the mount of its
// hierarchy from /proc/self/mountinfo: the mount that the process can see
// and that shows the most groups above its own. In a cgroup namespace
// without a mount of its own, the mount's root lies above the namespace's
// root ("/../.."): the group is then the one that many levels below the
// mount point that holds the process. Where /proc cannot be read, or the
// hierarchy has no mount, the hierarchy's usual mount point stands for the
// namespace's root, as a container with its own cgroup namespace sees it.
// A path or a line too long to hold makes the group unknown, never another.
//
// Each group from the process's own up to the top in sight gives what it
// still allows: its limit (v1 memory.limit_in_bytes; v2 the lower of
// memory.max and memory.high, past which the kernel throttles the process
// until it looks hung) less the memory in use that the kernel cannot take
// back without swap. That is the usage (v1 memory.usage_in_bytes, v2
// memory.current) less the file cache, active and inactive (v1 memory.stat
// total_active_file and total_inactive_file, v2 active_file and
// inactive_file): the kernel drops clean cache, and writes dirty cache back,
// before it fails a charge. Shared memory and tmpfs pages are not file cache
// there, and count as in use. The tightest group counts; a limit of "max",
// or one no smaller than the machine's memory, limits nothing.
//
// cgroup v1 also names the tightest limit above the group, those out of
// sight included (hierarchical_memory_limit). Where that group is in sight,
// its own limit and usage count already; where it is not, its usage cannot
// be read, and the limit counts against the process's own group's use
// alone: a cap the process cannot pass, but no bound for what the groups
// beside its own hold.
//
// Each file is opened, read and closed in turn, so no descriptor outlives
// its read (a closed standard stream's number is free again before any
// stream is used), and nothing is taken from the heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "stack/memory_group/fixed_path.h"
#include "stack/memory_group/group_texts.h"

namespace stack {

// The process's memory group, found when asked and read as often as asked.
class Memory_Group {
 public:
  // Finds the group below `root`, which stands for "/" in every path read:
  // "" for the system, a made-up tree for a test. False where there is
  // none, or it cannot be known. Called again, it looks afresh: the
  // process may have been moved to another group since.
  bool Locate(const char* root = "");

  // The bytes the process may still take; nullopt when no group limits it,
  // or nothing can be read (no descriptor free, the group's files refused).
  std::optional<std::uint64_t> Memory_Left() const;

 private:
  bool Locate_Below_Mount(const char* root, const Group_Mount& mount, std::string_view group);
  bool Locate_At_Usual_Point(const char* root, Cgroup_Version version, std::string_view group);

  Cgroup_Version version_ = Cgroup_Version::V2;
  Fixed_Path folder_;           // the process's own group
  std::size_t top_length_ = 0;  // of the highest group's folder in sight
  bool located_ = false;
};

// Locates the group below `root` and reads it once.
std::optional<std::uint64_t> Memory_Left_In_Group(const char* root = "");

}  // namespace stack
