#include "stack/memory_group/memory_group.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

namespace stack {

namespace {

// The longest name of a group's file read here, with its slash: a group
// whose folder leaves no room for it cannot be read.
constexpr std::size_t Longest_File_Name = sizeof "/memory.usage_in_bytes";

// The deepest a namespace's root is looked for below a mount: far deeper
// than any runtime nests its groups.
constexpr std::size_t Most_Levels_Above = 64;

// Paths built here live in static storage: the reader runs on the stack it
// measures, and takes as little of it as it can.
Fixed_Path file_path;

int Open_For_Reading(const Fixed_Path& path, int flags = 0) {
  if (!path.Fits()) return -1;
  int descriptor;
  do {
    descriptor = open(path.C_Str(), O_RDONLY | O_CLOEXEC | flags);
  } while (descriptor < 0 && errno == EINTR);
  return descriptor;
}

long Read_Some(int descriptor, char* buffer, std::size_t size) {
  ssize_t count;
  do {
    count = read(descriptor, buffer, size);
  } while (count < 0 && errno == EINTR);
  return count;
}

// A file as a text source; the descriptor lives as long as the source.
class File_Source final : public Text_Source {
 public:
  explicit File_Source(const Fixed_Path& path) : descriptor_(Open_For_Reading(path)) {}
  ~File_Source() {
    if (descriptor_ >= 0) close(descriptor_);
  }
  File_Source(const File_Source&) = delete;
  File_Source& operator=(const File_Source&) = delete;

  bool Opened() const { return descriptor_ >= 0; }
  long Read(char* buffer, std::size_t size) override {
    return descriptor_ < 0 ? -1 : Read_Some(descriptor_, buffer, size);
  }
  bool Rewind() override { return descriptor_ >= 0 && lseek(descriptor_, 0, SEEK_SET) == 0; }

 private:
  int descriptor_;
};

// The path of a file in `folder`, in file_path.
const Fixed_Path& File_In(const Fixed_Path& folder, std::string_view name) {
  file_path.Clear();
  file_path += folder.View();
  file_path += "/";
  file_path += name;
  return file_path;
}

// The decimal number on the first line of a small file: a limit, a usage.
std::optional<std::uint64_t> Decimal_In(const Fixed_Path& folder, std::string_view name) {
  const int descriptor = Open_For_Reading(File_In(folder, name));
  if (descriptor < 0) return std::nullopt;
  char buffer[64];
  const long count = Read_Some(descriptor, buffer, sizeof buffer);
  close(descriptor);
  if (count <= 0) return std::nullopt;
  const std::string_view text(buffer, static_cast<std::size_t>(count));
  return Decimal({text.data(), std::min(text.size(), text.find('\n'))});
}

bool Exists(const Fixed_Path& path) { return path.Fits() && access(path.C_Str(), F_OK) == 0; }

// Whether the group in `folder` holds this process.
bool Lists_Process(const Fixed_Path& folder) {
  File_Source processes(File_In(folder, "cgroup.procs"));
  Line_Reader reader(processes);
  const auto process = static_cast<std::uint64_t>(getpid());
  for (std::string_view line; reader.Next(line);) {
    if (Decimal(line) == process) return true;
  }
  return false;
}

// Finds, `levels` levels of groups below `folder`, the one whose group
// `below` holds this process, and appends the way there to `folder`. Each
// folder is opened again for each subfolder taken from it, so that only one
// descriptor is open at a time.
bool Find_Hidden_Group(Fixed_Path& folder, std::size_t levels, std::string_view below) {
  const std::size_t length = folder.Length();
  if (levels == 0) {
    folder += below == "/" ? "" : below;
    if (folder.Fits() && Lists_Process(folder)) return true;
    folder.Truncate(length);
    return false;
  }
  alignas(dirent64) static char entries[4096];
  for (off_t next = 0;;) {
    const int descriptor = Open_For_Reading(folder, O_DIRECTORY);
    if (descriptor < 0) return false;
    const long count = lseek(descriptor, next, SEEK_SET) == next
                           ? getdents64(descriptor, entries, sizeof entries)
                           : -1;
    close(descriptor);
    if (count <= 0) return false;
    std::string_view subfolder;
    for (long offset = 0; offset < count && subfolder.empty();) {
      const auto* entry = reinterpret_cast<const dirent64*>(entries + offset);
      offset += entry->d_reclen;
      next = entry->d_off;
      const std::string_view name = entry->d_name;
      const bool folder_entry = entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN;
      if (folder_entry && name != "." && name != "..") subfolder = name;
    }
    if (subfolder.empty()) continue;
    folder += "/";
    folder += subfolder;
    if (folder.Fits() && Find_Hidden_Group(folder, levels - 1, below)) return true;
    folder.Truncate(length);
  }
}

std::uint64_t Machine_Memory() {
  struct sysinfo system {};
  if (sysinfo(&system) != 0 || system.totalram == 0) return UINT64_MAX;
  return static_cast<std::uint64_t>(system.totalram) * std::max<std::uint64_t>(system.mem_unit, 1);
}

Group_Statistics Read_Statistics(const Fixed_Path& folder, Cgroup_Version version) {
  File_Source file(File_In(folder, "memory.stat"));
  Line_Reader reader(file);
  Group_Statistics statistics;
  for (std::string_view line; reader.Next(line);) Take_Statistics_Line(statistics, version, line);
  return statistics;
}

// A group's own limit; UINT64_MAX for none. On v2 the kernel throttles a
// group past memory.high, which with no swap looks like a hang.
std::uint64_t Limit_Of(const Fixed_Path& folder, Cgroup_Version version) {
  if (version == Cgroup_Version::V1) {
    return Decimal_In(folder, "memory.limit_in_bytes").value_or(UINT64_MAX);
  }
  return std::min(Decimal_In(folder, "memory.max").value_or(UINT64_MAX),
                  Decimal_In(folder, "memory.high").value_or(UINT64_MAX));
}

// What one group still allows. `own` is the process's own group, whose
// v1 statistics also name the limits above it.
std::optional<std::uint64_t> Group_Memory_Left(const Fixed_Path& folder, Cgroup_Version version,
                                               std::uint64_t machine_memory, bool own) {
  const bool v1 = version == Cgroup_Version::V1;
  std::uint64_t limit = Limit_Of(folder, version);
  if (limit >= machine_memory) limit = UINT64_MAX;
  if (limit == UINT64_MAX && !(own && v1)) return std::nullopt;
  const auto usage = Decimal_In(folder, v1 ? "memory.usage_in_bytes" : "memory.current");
  if (!usage) return std::nullopt;
  const Group_Statistics statistics = Read_Statistics(folder, version);
  if (statistics.hierarchical_limit.value_or(UINT64_MAX) < machine_memory) {
    limit = std::min(limit, *statistics.hierarchical_limit);
  }
  if (limit == UINT64_MAX) return std::nullopt;
  const std::uint64_t in_use = *usage - std::min(*usage, statistics.file_cache);
  return limit > in_use ? limit - in_use : 0;
}

// A file of /proc/self below `root`, in file_path.
const Fixed_Path& Proc_File(const char* root, std::string_view name) {
  file_path.Clear();
  file_path += root;
  file_path += "/proc/self/";
  file_path += name;
  return file_path;
}

// The memory controller's group as /proc/self/cgroup names it; false where
// it names none or cannot be read, and `readable` false where it cannot be
// opened.
bool Read_Process_Group(const char* root, Process_Group& group, bool& readable) {
  group.Clear();
  File_Source file(Proc_File(root, "cgroup"));
  readable = file.Opened();
  Line_Reader reader(file);
  for (std::string_view line; reader.Next(line);) Take_Group_Line(group, line);
  return !reader.Failed() && group.found;
}

// The mount of the group's hierarchy that shows it best; the mount table is
// closed again before the group is looked for below the mount.
Mount_Found Find_Mount(const char* root, Cgroup_Version version, std::string_view group,
                       Group_Mount& mount) {
  File_Source table(Proc_File(root, "mountinfo"));
  if (!table.Opened()) return Mount_Found::No_Mount;
  return Choose_Mount(table, version, group, mount);
}

const char* Usual_Mount_Point(Cgroup_Version version) {
  return version == Cgroup_Version::V1 ? "/sys/fs/cgroup/memory" : "/sys/fs/cgroup";
}

}  // namespace

bool Memory_Group::Locate(const char* root) {
  static Process_Group group;
  static Group_Mount mount;
  located_ = false;
  bool readable = false;
  if (!Read_Process_Group(root, group, readable)) {
    return !readable && (Locate_At_Usual_Point(root, Cgroup_Version::V1, "/") ||
                         Locate_At_Usual_Point(root, Cgroup_Version::V2, "/"));
  }
  version_ = group.version;
  const Mount_Found found = Find_Mount(root, version_, group.path.View(), mount);
  if (found == Mount_Found::No_Mount) {
    return Locate_At_Usual_Point(root, version_, group.path.View());
  }
  return found == Mount_Found::Yes && Locate_Below_Mount(root, mount, group.path.View());
}

// The group's folder below the mount that shows it.
bool Memory_Group::Locate_Below_Mount(const char* root, const Group_Mount& mount,
                                      std::string_view group) {
  folder_.Clear();
  folder_ += root;
  folder_ += mount.point.View() == "/" ? "" : mount.point.View();
  top_length_ = folder_.Length();
  if (mount.levels_above > 0) {
    if (mount.levels_above > Most_Levels_Above ||
        !Find_Hidden_Group(folder_, mount.levels_above, group)) {
      return false;
    }
  } else {
    std::string_view below{group.data() + mount.shown_length, group.size() - mount.shown_length};
    while (!below.empty() && below.back() == '/') below.remove_suffix(1);
    folder_ += below;
  }
  located_ = folder_.Fits() && folder_.Length() + Longest_File_Name <= Fixed_Path::Capacity;
  return located_;
}

// The hierarchy's usual mount point showing the namespace's root: the group
// lies there, `group` below it, where its limit file is.
bool Memory_Group::Locate_At_Usual_Point(const char* root, Cgroup_Version version,
                                         std::string_view group) {
  folder_.Clear();
  folder_ += root;
  folder_ += Usual_Mount_Point(version);
  top_length_ = folder_.Length();
  folder_ += group == "/" ? "" : group;
  const bool v1 = version == Cgroup_Version::V1;
  if (!Exists(File_In(folder_, v1 ? "memory.limit_in_bytes" : "memory.max"))) return false;
  version_ = version;
  located_ = folder_.Length() + Longest_File_Name <= Fixed_Path::Capacity;
  return located_;
}

std::optional<std::uint64_t> Memory_Group::Memory_Left() const {
  static Fixed_Path level;
  if (!located_) return std::nullopt;
  const std::uint64_t machine_memory = Machine_Memory();
  std::optional<std::uint64_t> tightest;
  level.Clear();
  level += folder_.View();
  bool own = true;
  do {
    const auto left = Group_Memory_Left(level, version_, machine_memory, own);
    if (left) tightest = std::min(tightest.value_or(UINT64_MAX), *left);
    own = false;
  } while (level.Up(top_length_));
  return tightest;
}

std::optional<std::uint64_t> Memory_Left_In_Group(const char* root) {
  static Memory_Group group;
  if (!group.Locate(root)) return std::nullopt;
  return group.Memory_Left();
}

}  // namespace stack
