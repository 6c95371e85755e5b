// How much more memory the process may take before its memory control group,
// or a group above it that the process can see, is full, as a container's
// runtime sizes itself to its group.
//
// The memory controller's group is found from /proc/self/cgroup (cgroup v1,
// whose memory line wins on a host with both, or v2) and the mount of its
// hierarchy from /proc/self/mountinfo: the mount that the process can see
// and that shows the most groups above its own. Paths there are written from
// the root of the process's cgroup namespace, and may lead out of it by
// ".." components: a mount of a group above the namespace's root ("/../..")
// shows the root as a group that many levels below the mount point, among
// others whose names the namespace does not tell, the one whose cgroup.procs
// lists the process (found once, then looked at first: see
// unnamed_levels_linux.h); a process that the host moved to a group beside
// the namespace's root reads "/../beside", which such a mount shows too, as
// does a mount whose root leads out alike. Where /proc cannot be read, or
// the hierarchy has no mount, the hierarchy's usual mount point stands for
// the namespace's root, as a container with its own cgroup namespace sees
// it.
//
// Each group from the process's own up to the top in sight gives what it
// still allows: its limit (v1 memory.limit_in_bytes; v2 the lower of
// memory.max and memory.high, past which the kernel throttles the process
// until it looks hung) less the memory in use that the kernel cannot take
// back without killing or swap. That is the usage (v1 memory.usage_in_bytes,
// v2 memory.current) less what memory.stat shows the kernel can reclaim:
// the smaller of the file LRU lists and the page cache less shared memory
// (Group_Statistics::Reclaimable in group_texts.h says why both). The
// tightest group counts; a limit of "max", or one no smaller than the
// machine's memory, limits nothing, and so does a limit file that is not
// there (the v2 root has none, nor has a group whose parent does not hand
// the memory controller down).
//
// cgroup v1 also names the tightest limit above the group, those out of
// sight included (hierarchical_memory_limit). Where that group is in sight,
// its own limit and usage count already; where it is not, its usage cannot
// be read, and the limit counts against the process's own group's use
// alone: a cap the process cannot pass, but no bound for what the groups
// beside its own hold.
//
// The answer is one of three, and "cannot know" is never taken for "no
// limit": only a /proc/self/cgroup read whole that names no memory group, or
// a group found and every group in sight read with no limit among them, is
// No_Limit. A descriptor not to be had, a file refused or not read whole, a
// line or a path too long to hold, a group that no mount shows, a usage or
// memory.stat missing where a limit was read: Cannot_Know.
//
// Folders are opened a component at a time (group_folder_linux.h), so that a
// group deeper than PATH_MAX is read all the same, and each file is opened,
// read and closed in turn: no descriptor outlives its read (a closed standard
// stream's number is free again before any stream is used), no more than two
// are open at once, and nothing is taken from the heap. The reader runs deep
// in the recursion, on the stack it measures: what it keeps is static, and
// its frames are small.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stack/memory_group/fixed_path.h"
#include "stack/memory_group/group_texts.h"

namespace stack {

// What the memory group's files tell of the memory the process may still
// take.
struct Group_Reading {
  enum Kind {
    Bytes,        // `bytes` more can be taken before the tightest group in sight is full
    No_Limit,     // the group was found and read whole, and no group in sight limits it
    Cannot_Know,  // the group could not be found, or its files not read
  };
  Kind kind = Cannot_Know;
  std::uint64_t bytes = 0;
};

// The process's memory group, found when asked and read as often as asked.
class Memory_Group {
 public:
  // Reads what the group allows. Finds the group afresh first when `afresh`
  // (the caller asks so at the start of each deep recursion: the process may
  // have been moved), and whenever no group is located yet or the last
  // finding failed: a failed finding is tried again at the next read.
  // `root` stands for "/" in every path read: "" for the system, a made-up
  // tree for a test.
  Group_Reading Read(bool afresh, const char* root = "");

 private:
  enum class Finding { Found, No_Group, Unknown };

  Finding Find(const char* root);
  Finding Find_Below_Mount(const char* root, const Group_Mount& mount, std::string_view group);
  Finding Find_At_Usual_Point(const char* root, Cgroup_Version version, std::string_view group);
  Group_Reading Read_Levels() const;

  Cgroup_Version version_ = Cgroup_Version::V2;
  Group_Path folder_;           // the process's own group
  std::size_t top_length_ = 0;  // of the highest group's folder in sight
  bool located_ = false;
};

// Finds the group below `root` and reads it once (tests, fuzzing). Inline,
// so that its group takes room only in the programs that call it.
inline Group_Reading Read_Memory_Group(const char* root = "") {
  static Memory_Group group;
  return group.Read(true, root);
}

}  // namespace stack
