// How much more memory the process may take before its memory control group,
// or a group above it, is full, as a container's runtime sizes itself to its
// group.
//
// The memory controller's group is found from /proc/self/cgroup (cgroup v1,
// whose memory line wins on a host with both, or v2) and the mount of its
// hierarchy from /proc/self/mountinfo: the mount that the process can see
// and that shows the most groups above its own. Where /proc cannot be read,
// the hierarchy's usual mount point stands for the group, as a container
// with its own cgroup namespace sees it.
//
// Each group from the process's own up to the top in sight gives what it
// still allows: its limit (v1 memory.limit_in_bytes, v2 memory.max) less
// the memory in use that the kernel cannot take back without swap. That is
// the usage (v1 memory.usage_in_bytes, v2 memory.current) less the file
// cache, active and inactive (v1 memory.stat total_active_file and
// total_inactive_file, v2 active_file and inactive_file): the kernel drops
// clean cache, and writes dirty cache back, before it fails a charge.
// Shared memory and tmpfs pages are not file cache there, and count as in
// use. cgroup v1 also names the tightest limit above the group, those out
// of sight included (hierarchical_memory_limit), which then counts against
// the group's own use. The tightest group counts; a limit of "max", or one
// no smaller than the machine's memory, limits nothing.
//
// Each file is opened, read and closed in turn, so no descriptor outlives
// its read (a closed standard stream's number is free again before any
// stream is used), and nothing is taken from the heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace stack {

// A path in a fixed buffer. One that would not fit is marked as such and
// opens nothing.
class Fixed_Path {
 public:
  static constexpr std::size_t Capacity = 1024;

  Fixed_Path& operator+=(std::string_view part);
  // Drops the last component, down to no shorter than `shortest`; false
  // when there is none left to drop.
  bool Up(std::size_t shortest);
  void Clear();
  std::size_t Length() const { return length_; }
  bool Fits() const { return fits_; }
  const char* C_Str() const { return text_; }
  std::string_view View() const { return {text_, length_}; }

 private:
  char text_[Capacity] = {};
  std::size_t length_ = 0;
  bool fits_ = true;
};

enum class Cgroup_Version { V1, V2 };

// The process's memory group, found once and read as often as asked.
class Memory_Group {
 public:
  // Finds the group below `root`, which stands for "/" in every path read:
  // "" for the system, a made-up tree for a test. False where there is
  // none, or it cannot be found.
  bool Locate(const char* root = "");

  // The bytes the process may still take; nullopt when no group limits it,
  // or nothing can be read (no descriptor free, the group's files refused).
  std::optional<std::uint64_t> Memory_Left() const;

 private:
  Cgroup_Version version_ = Cgroup_Version::V2;
  Fixed_Path folder_;           // the process's own group
  std::size_t top_length_ = 0;  // of the highest group's folder in sight
  bool located_ = false;
};

// Locates the group below `root` and reads it once.
std::optional<std::uint64_t> Memory_Left_In_Group(const char* root = "");

}  // namespace stack
