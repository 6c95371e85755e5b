#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>

#include "stack/kernel_file.h"
#include "stack/memory_answer.h"
#include "stack/memory_group/group_folder_linux.h"
#include "stack/memory_group/group_level_linux.h"
#include "stack/memory_group/memory_group.h"
#include "stack/memory_group/unnamed_levels_linux.h"

namespace stack {

namespace {

// The folder that stands for "/": `root`, or "/" itself.
bool Open_Root(const char* root, Group_Folder& folder) { return folder.Open(*root ? root : "/"); }

enum class Process_Reading { Read, Unreadable, Cannot_Know };

// The memory controller's group as /proc/self/cgroup names it: Unreadable
// where there is no such file to be opened (no /proc, or refused).
Process_Reading Read_Process_Group(const char* root, Process_Group& group) {
  group.Clear();
  Group_Folder top;
  if (!Open_Root(root, top)) return Process_Reading::Cannot_Know;
  Group_File_Source file(top.Descriptor(), "proc/self/cgroup");
  if (!file.Opened()) {
    return No_Descriptor(file.Error()) ? Process_Reading::Cannot_Know : Process_Reading::Unreadable;
  }
  Line_Reader reader(file);
  for (std::string_view line; reader.Next(line);) Take_Group_Line(group, line);
  if (reader.Failed()) return Process_Reading::Cannot_Know;
  group.End();
  return Process_Reading::Read;
}

// The mount of the group's hierarchy that shows it best. No_Mount where the
// mount table cannot be opened for a reason other than the descriptors; it
// is closed again before the group is looked for below the mount.
Mount_Choice Find_Mount(const char* root, Cgroup_Version version, std::string_view group,
                        Group_Mount& mount) {
  Group_Folder top;
  if (!Open_Root(root, top)) return Mount_Choice::Cannot_Know;
  Group_File_Source table(top.Descriptor(), "proc/self/mountinfo");
  top.Close();
  if (!table.Opened()) {
    return No_Descriptor(table.Error()) ? Mount_Choice::Cannot_Know : Mount_Choice::No_Mount;
  }
  return Choose_Mount(table, version, group, mount);
}

// The names of the groups below the top in sight, one at a time.
class Level_Names {
 public:
  explicit Level_Names(std::string_view rest) : rest_(rest) { Skip_Slashes(); }
  bool Last() const { return rest_.empty(); }
  std::string_view Next() {
    const std::size_t end = std::min(rest_.find('/'), rest_.size());
    const std::string_view name(rest_.data(), end);
    rest_.remove_prefix(end);
    Skip_Slashes();
    return name;
  }

 private:
  void Skip_Slashes() {
    while (rest_.starts_with('/')) rest_.remove_prefix(1);
  }
  std::string_view rest_;
};

// Whether the group whose folder is `path` lists this process: a guessed
// place is the process's group only then.
bool Lists_This_Process(const Group_Path& path) {
  Group_Folder folder;
  return folder.Open(path.C_Str()) && Lists_Process(folder.Descriptor()) == Search_Result::Found;
}

}  // namespace

Memory_Answer Memory_Group::Read(bool afresh, const char* root) {
  if (afresh || !located_) {
    if (const std::optional<Memory_Answer> failed = Locate(root)) return *failed;
    afresh = true;
  }
  const Memory_Answer answer = Read_Levels();
  // "No limit" stops the asking for the rest of a recursion: it is taken
  // only from the group the process is in now, found afresh.
  if (afresh || answer.kind != Memory_Answer::No_Limit) return answer;
  if (const std::optional<Memory_Answer> failed = Locate(root)) return *failed;
  return Read_Levels();
}

std::optional<Memory_Answer> Memory_Group::Locate(const char* root) {
  located_ = false;
  Let_Go_Of_Levels();
  switch (Find(root)) {
    case Finding::Found:
      located_ = true;
      return std::nullopt;
    case Finding::No_Group:
      return Memory_Answer{Memory_Answer::No_Limit};
    case Finding::Unknown:
      break;
  }
  return Memory_Answer{Memory_Answer::Cannot_Know};
}

Memory_Group::Finding Memory_Group::Find(const char* root) {
  static Process_Group group;
  static Group_Mount mount;
  switch (Read_Process_Group(root, group)) {
    case Process_Reading::Cannot_Know:
      return Finding::Unknown;
    case Process_Reading::Unreadable:
      for (const Cgroup_Version version : {Cgroup_Version::V1, Cgroup_Version::V2}) {
        const Finding finding = Find_At_Usual_Point(root, version, "/");
        if (finding != Finding::No_Group) return Find_Listing(finding);
      }
      return Finding::Unknown;
    case Process_Reading::Read:
      break;
  }
  if (group.state == Process_Group::None) return Finding::No_Group;
  if (group.state == Process_Group::Unusable) return Finding::Unknown;
  version_ = group.version;
  switch (Find_Mount(root, version_, group.path.View(), mount)) {
    case Mount_Choice::Chosen: {
      const Finding finding = Find_Below_Mount(root, mount, group.path.View());
      return group.May_Be_Cut() ? Uncut(finding) : finding;
    }
    case Mount_Choice::No_Mount: {
      // The usual mount point is taken for the namespace's root: a guess.
      const Finding finding = Find_At_Usual_Point(root, version_, group.path.View());
      return finding == Finding::Found ? Checked(finding) : Finding::Unknown;
    }
    case Mount_Choice::Out_Of_Sight:
    case Mount_Choice::Cannot_Know:
      break;
  }
  return Finding::Unknown;
}

// No /proc to tell the group: the group at the top of the usual mount point
// is the process's where it lists the process (a container's own cgroup
// namespace, seen at the top of its mount); else the one below it that
// does, where a bounded search finds it. A search that cannot tell, or
// finds none, knows nothing: the top is no group of the process's.
Memory_Group::Finding Memory_Group::Find_Listing(Finding finding) {
  if (finding != Finding::Found || Checked(finding) == Finding::Found) return finding;
  return Search_Below_Folder();
}

// A path that the kernel may have cut leads to the process's group where
// that lists the process. Else the cut fell in its last name or below it:
// the group is the one below the path's last whole name that does, where a
// bounded search finds it.
Memory_Group::Finding Memory_Group::Uncut(Finding finding) {
  if (finding != Finding::Found || Checked(finding) == Finding::Found) return finding;
  const std::size_t last_name = folder_.View().rfind('/');
  if (last_name == std::string_view::npos || last_name <= top_length_) return Finding::Unknown;
  folder_.Truncate(last_name);
  return Search_Below_Folder();
}

// The group below folder_ that lists the process, where a bounded search
// finds it; folder_ then leads to it.
Memory_Group::Finding Memory_Group::Search_Below_Folder() {
  return Find_Listing_Group(folder_, Most_Levels_Searched) == Search_Result::Found
             ? Finding::Found
             : Finding::Unknown;
}

// A guessed group is the process's only where it lists the process.
Memory_Group::Finding Memory_Group::Checked(Finding finding) const {
  if (finding != Finding::Found) return finding;
  return Lists_This_Process(folder_) ? Finding::Found : Finding::Unknown;
}

// The group's folder below the mount that shows it, past any unnamed
// levels.
Memory_Group::Finding Memory_Group::Find_Below_Mount(const char* root, const Group_Mount& mount,
                                                     std::string_view group) {
  folder_.Clear();
  folder_ += root;
  folder_ += mount.point.View() == "/" ? "" : mount.point.View();
  top_length_ = folder_.Length();
  const std::string_view below(group.data() + mount.path_below_start,
                               group.size() - mount.path_below_start);
  if (mount.unnamed_levels > 0 &&
      Find_Unnamed_Levels(folder_, mount.unnamed_levels, below) != Search_Result::Found) {
    return Finding::Unknown;
  }
  folder_ += below;
  return folder_.Fits() ? Finding::Found : Finding::Unknown;
}

// The hierarchy's usual mount point standing for the namespace's root: the
// group lies there, `group` below it, where a folder of the hierarchy is
// (Hierarchy_Version's marker file). No_Group where there is none, Unknown
// where that cannot be known.
Memory_Group::Finding Memory_Group::Find_At_Usual_Point(const char* root, Cgroup_Version version,
                                                        std::string_view group) {
  Group_Path_Parts parts;
  if (!Split_Group_Path(group, parts) || parts.levels_up > 0) return Finding::Unknown;
  const Hierarchy_Version& facts = Facts_Of(version);
  folder_.Clear();
  folder_ += root;
  folder_ += facts.usual_mount_point;
  top_length_ = folder_.Length();
  folder_ += group == "/" ? "" : group;
  if (!folder_.Fits()) return Finding::Unknown;
  Group_Folder folder;
  if (!folder.Open(folder_.C_Str())) {
    return No_Descriptor(folder.Error()) ? Finding::Unknown : Finding::No_Group;
  }
  if (faccessat(folder.Descriptor(), facts.marker_file, F_OK, 0) != 0) {
    return No_Descriptor(errno) ? Finding::Unknown : Finding::No_Group;
  }
  version_ = version;
  return Finding::Found;
}

void Memory_Group::Let_Go_Of_Levels() {
  for (std::size_t level = 0; level < kept_levels_; ++level) close(level_folders_[level]);
  kept_levels_ = 0;
}

// Opens each group's folder from the top in sight down to the process's
// own, each from the one above it, and keeps them for the readings that
// follow, until the group is looked for again. Keeps none where a folder
// cannot be opened, or where there are more than Most_Kept_Levels.
void Memory_Group::Keep_Levels() {
  Group_Folder folder;
  if (!folder.Open_Start(folder_.View(), top_length_)) return;
  Level_Names names({folder_.C_Str() + top_length_, folder_.Length() - top_length_});
  for (std::size_t level = 0; level < Most_Kept_Levels; ++level) {
    const bool last = names.Last();
    const std::string_view name = last ? std::string_view() : names.Next();
    const int kept = folder.Release();
    if (kept < 0) break;
    level_folders_[level] = kept;
    kept_levels_ = level + 1;
    if (last) return;
    if (!folder.Open_At(kept, name)) break;
  }
  Let_Go_Of_Levels();
}

Memory_Answer Memory_Group::Read_Levels() {
  if (kept_levels_ == 0) Keep_Levels();
  const std::uint64_t machine_memory = Machine_Memory();
  Tightest_Group tightest;
  if (kept_levels_ > 0) {
    for (std::size_t level = 0; level < kept_levels_; ++level) {
      const bool own = level + 1 == kept_levels_;
      tightest.Take(Read_Level(level_folders_[level], version_, machine_memory, own));
    }
    return tightest.Answer();
  }
  // Too deep to keep, or a folder on the way not to be opened: each level
  // opened afresh, as far as it can be.
  Group_Folder folder;
  if (!folder.Open_Start(folder_.View(), top_length_)) return {Memory_Answer::Cannot_Know};
  Level_Names names({folder_.C_Str() + top_length_, folder_.Length() - top_length_});
  for (;;) {
    tightest.Take(Read_Level(folder.Descriptor(), version_, machine_memory, names.Last()));
    if (names.Last()) break;
    if (!folder.Enter(names.Next())) {
      tightest.Not_Read();
      break;
    }
  }
  return tightest.Answer();
}

}  // namespace stack
