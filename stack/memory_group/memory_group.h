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
// it, where the group there lists the process.
//
// Each group from the process's own up to the top in sight gives what it
// still allows: its limit (Hierarchy_Version's limit files: v1
// memory.limit_in_bytes; v2 the lower of memory.max and memory.high, past
// which the kernel throttles the process until it looks hung) less the
// memory in use that the kernel cannot take back without killing, swap or
// thrashing. That is the usage, read first, less what memory.stat, read
// next, shows the kernel can reclaim (Group_Statistics::Reclaimable in
// group_texts.h says what counts). The tightest group counts; a limit of
// "max", or one no smaller than the machine's memory, limits nothing, and
// so does a group with neither limit nor usage files (the v2 root, a group
// whose parent does not hand the memory controller down).
//
// cgroup v1 also names the tightest limit above the group, those out of
// sight included (hierarchical_memory_limit). Where that group is in sight,
// its own limit and usage count already; where it is not, its usage cannot
// be read, and the limit counts against the process's own group's use
// alone: a cap the process cannot pass, but no bound for what the groups
// beside its own hold.
//
// Every doubt errs toward less. "Cannot know" is never taken for "no
// limit", and a file that cannot be read never throws away what the others
// show:
//   - statistics that cannot be read make nothing reclaimable;
//   - a limit file that cannot be read (or is missing beside the usage)
//     bounds nothing itself, but the limits that can be read still bound
//     the process, and the answer is then partial (Memory_Answer);
//   - "cannot know" only where nothing that was read shows a limit and
//     something was not read: /proc/self/cgroup refused, empty or not
//     understood, a group that no mount shows, a descriptor not to be had,
//     a usage not to be read where only that group shows a limit;
//   - "no limit" only where /proc/self/cgroup, read whole and understood,
//     names no memory group, or where every group in sight was read and
//     none limits the process; and, for the rest of a recursion, only from
//     the group found afresh.
//
// A place that is guessed is the process's group only where that group's
// cgroup.procs lists the process: the usual mount point taken for the
// namespace's root (where no mount of the hierarchy shows), and a path that
// the kernel may have cut (one of PATH_MAX less a byte or longer: where it
// does not list the process, the group below the path's last whole name
// that does is looked for). The unnamed levels are found the same way, and
// so is the group where /proc/self/cgroup cannot be opened: the one at or
// below the usual mount point that lists the process. Each such search
// opens at most 1,024 files (unnamed_levels_linux.h), and finds nothing
// past that.
//
// Folders are opened at once where their path is shorter than PATH_MAX, and
// a component at a time past it (group_folder_linux.h), so that a group
// deeper than that is read all the same. The folders of the groups read are
// kept open from the first reading after the group is found until it is
// looked for again (at each deep recursion's first ask): a reading then
// opens only the groups' files, each closed after its read. Nothing is taken
// from the heap. The reader runs deep in the recursion, on the stack it
// measures: what it keeps is static, and its frames are small.
#pragma once

#include <cstddef>
#include <cstdint>

#include <optional>
#include <string_view>

#include "stack/memory_answer.h"
#include "stack/memory_group/fixed_path.h"
#include "stack/memory_group/group_texts.h"

namespace stack {

// The process's memory group, found when asked and read as often as asked.
class Memory_Group {
 public:
  // Reads what the group allows. Finds the group afresh first when `afresh`
  // (the caller asks so at the start of each deep recursion: the process may
  // have been moved), and whenever no group is located yet or the last
  // finding failed: a failed finding is tried again at the next read.
  // `root` stands for "/" in every path read: "" for the system, a made-up
  // tree for a test.
  Memory_Answer Read(bool afresh, const char* root = "");

 private:
  enum class Finding { Found, No_Group, Unknown };

  // The most levels of groups whose folders are kept open between readings.
  static constexpr std::size_t Most_Kept_Levels = 16;
  // How deep below the usual mount point the process's group is looked for
  // where nothing names it.
  static constexpr std::size_t Most_Levels_Searched = 8;

  std::optional<Memory_Answer> Locate(const char* root);
  Finding Find(const char* root);
  Finding Checked(Finding finding) const;
  Finding Find_Listing(Finding finding);
  Finding Uncut(Finding finding);
  Finding Search_Below_Folder();
  Finding Find_Below_Mount(const char* root, const Group_Mount& mount, std::string_view group);
  Finding Find_At_Usual_Point(const char* root, Cgroup_Version version, std::string_view group);
  void Keep_Levels();
  void Let_Go_Of_Levels();
  Memory_Answer Read_Levels();

  Cgroup_Version version_ = Cgroup_Version::V2;
  Group_Path folder_;           // the process's own group
  std::size_t top_length_ = 0;  // of the highest group's folder in sight
  bool located_ = false;
  int level_folders_[Most_Kept_Levels] = {};
  std::size_t kept_levels_ = 0;
};

// Finds the group below `root` and reads it once (tests, fuzzing). Inline,
// so that its group takes room only in the programs that call it.
inline Memory_Answer Read_Memory_Group(const char* root = "") {
  static Memory_Group group;
  return group.Read(true, root);
}

}  // namespace stack
