#include <fcntl.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "stack/kernel_file.h"
#include "stack/memory_group/group_folder_linux.h"
#include "stack/memory_group/memory_group.h"
#include "stack/memory_group/unnamed_levels_linux.h"

namespace stack {

namespace {

// What is read here lives in static storage: the reader runs on the stack
// it measures, and takes as little of it as it can.
char number_text[32];  // a limit or a usage: 20 digits at most, or "max"

// A limit read from a group's file: UINT64_MAX for none.
struct Limit {
  bool known = true;
  std::uint64_t bytes = UINT64_MAX;
};

// A limit file: missing (the v2 root, a group whose parent does not hand the
// controller down) or "max", no limit; anything but a number, unknown.
Limit Limit_In(int folder, const char* name) {
  const First_Line line = Read_First_Line(folder, name, number_text, sizeof number_text);
  if (line.kind == First_Line::Missing) return {};
  if (line.kind != First_Line::Read) return {false};
  if (line.text == "max") return {};
  const std::optional<std::uint64_t> bytes = Decimal(line.text);
  return bytes ? Limit{true, *bytes} : Limit{false};
}

// A group's own limit. On v2 the kernel throttles a group past memory.high,
// which with no swap looks like a hang.
Limit Limit_Of(int folder, Cgroup_Version version) {
  if (version == Cgroup_Version::V1) return Limit_In(folder, "memory.limit_in_bytes");
  const Limit max = Limit_In(folder, "memory.max");
  if (!max.known) return max;
  const Limit high = Limit_In(folder, "memory.high");
  return {high.known, std::min(max.bytes, high.bytes)};
}

std::optional<std::uint64_t> Usage_Of(int folder, Cgroup_Version version) {
  const char* name = version == Cgroup_Version::V1 ? "memory.usage_in_bytes" : "memory.current";
  const First_Line line = Read_First_Line(folder, name, number_text, sizeof number_text);
  return line.kind == First_Line::Read ? Decimal(line.text) : std::nullopt;
}

// memory.stat, read whole; false where it cannot be.
bool Read_Statistics(int folder, Cgroup_Version version, Group_Statistics& statistics) {
  Group_File_Source file(folder, "memory.stat");
  if (!file.Opened()) return false;
  Line_Reader reader(file);
  for (std::string_view line; reader.Next(line);) Take_Statistics_Line(statistics, version, line);
  return !reader.Failed();
}

std::uint64_t Machine_Memory() {
  struct sysinfo system {};
  if (sysinfo(&system) != 0 || system.totalram == 0) return UINT64_MAX;
  return static_cast<std::uint64_t>(system.totalram) * std::max<std::uint64_t>(system.mem_unit, 1);
}

// What one group, open as `folder`, still allows. `own` is the process's
// own group, whose v1 statistics also name the limits above it.
Group_Reading Read_Level(int folder, Cgroup_Version version, std::uint64_t machine_memory,
                         bool own) {
  const bool v1 = version == Cgroup_Version::V1;
  Limit limit = Limit_Of(folder, version);
  if (!limit.known) return {Group_Reading::Cannot_Know};
  if (limit.bytes >= machine_memory) limit.bytes = UINT64_MAX;
  if (limit.bytes == UINT64_MAX && !(own && v1)) return {Group_Reading::No_Limit};
  Group_Statistics statistics;
  if (!Read_Statistics(folder, version, statistics)) return {Group_Reading::Cannot_Know};
  if (statistics.hierarchical_limit.value_or(UINT64_MAX) < machine_memory) {
    limit.bytes = std::min(limit.bytes, *statistics.hierarchical_limit);
  }
  if (limit.bytes == UINT64_MAX) return {Group_Reading::No_Limit};
  const std::optional<std::uint64_t> usage = Usage_Of(folder, version);
  if (!usage) return {Group_Reading::Cannot_Know};
  const std::uint64_t in_use = *usage - std::min(*usage, statistics.Reclaimable());
  return {Group_Reading::Bytes, limit.bytes > in_use ? limit.bytes - in_use : 0};
}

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
  return reader.Failed() ? Process_Reading::Cannot_Know : Process_Reading::Read;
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

const char* Usual_Mount_Point(Cgroup_Version version) {
  return version == Cgroup_Version::V1 ? "/sys/fs/cgroup/memory" : "/sys/fs/cgroup";
}

}  // namespace

Group_Reading Memory_Group::Read(bool afresh, const char* root) {
  if (afresh || !located_) {
    located_ = false;
    switch (Find(root)) {
      case Finding::Found:
        located_ = true;
        break;
      case Finding::No_Group:
        return {Group_Reading::No_Limit};
      case Finding::Unknown:
        return {Group_Reading::Cannot_Know};
    }
  }
  return Read_Levels();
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
        if (finding != Finding::No_Group) return finding;
      }
      return Finding::Unknown;
    case Process_Reading::Read:
      break;
  }
  if (group.state == Process_Group::None) return Finding::No_Group;
  if (group.state == Process_Group::Unusable) return Finding::Unknown;
  version_ = group.version;
  switch (Find_Mount(root, version_, group.path.View(), mount)) {
    case Mount_Choice::Chosen:
      return Find_Below_Mount(root, mount, group.path.View());
    case Mount_Choice::No_Mount: {
      const Finding finding = Find_At_Usual_Point(root, version_, group.path.View());
      return finding == Finding::Found ? finding : Finding::Unknown;
    }
    case Mount_Choice::Out_Of_Sight:
    case Mount_Choice::Cannot_Know:
      break;
  }
  return Finding::Unknown;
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
// (v1 with its limit file, v2 with its controllers' list). No_Group where
// there is none, Unknown where that cannot be known.
Memory_Group::Finding Memory_Group::Find_At_Usual_Point(const char* root, Cgroup_Version version,
                                                        std::string_view group) {
  Group_Path_Parts parts;
  if (!Split_Group_Path(group, parts) || parts.levels_up > 0) return Finding::Unknown;
  folder_.Clear();
  folder_ += root;
  folder_ += Usual_Mount_Point(version);
  top_length_ = folder_.Length();
  folder_ += group == "/" ? "" : group;
  if (!folder_.Fits()) return Finding::Unknown;
  Group_Folder folder;
  if (!folder.Open(folder_.C_Str())) {
    return No_Descriptor(folder.Error()) ? Finding::Unknown : Finding::No_Group;
  }
  const char* marker =
      version == Cgroup_Version::V1 ? "memory.limit_in_bytes" : "cgroup.controllers";
  if (faccessat(folder.Descriptor(), marker, F_OK, 0) != 0) {
    return No_Descriptor(errno) ? Finding::Unknown : Finding::No_Group;
  }
  version_ = version;
  return Finding::Found;
}

// Each group from the top in sight down to the process's own, a folder at a
// time, each opened from the one above it.
Group_Reading Memory_Group::Read_Levels() const {
  const std::uint64_t machine_memory = Machine_Memory();
  Group_Folder folder;
  if (!folder.Open_Start(folder_.View(), top_length_)) return {Group_Reading::Cannot_Know};
  std::string_view rest(folder_.C_Str() + top_length_, folder_.Length() - top_length_);
  Group_Reading tightest{Group_Reading::No_Limit};
  for (;;) {
    while (rest.starts_with('/')) rest.remove_prefix(1);
    const Group_Reading level =
        Read_Level(folder.Descriptor(), version_, machine_memory, rest.empty());
    if (level.kind == Group_Reading::Cannot_Know) return level;
    if (level.kind == Group_Reading::Bytes &&
        (tightest.kind != Group_Reading::Bytes || level.bytes < tightest.bytes)) {
      tightest = level;
    }
    if (rest.empty()) return tightest;
    const std::size_t end = std::min(rest.find('/'), rest.size());
    if (!folder.Enter({rest.data(), end})) return {Group_Reading::Cannot_Know};
    rest.remove_prefix(end);
  }
}

}  // namespace stack
