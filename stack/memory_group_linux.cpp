#include "stack/memory_group.h"

#include <fcntl.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

// string_view's substr is not used here: it may throw, and would bring the
// C++ library's exception classes into a program that has no use for them.

namespace stack {

namespace {

std::string_view Head(std::string_view text, std::size_t length) {
  return {text.data(), std::min(length, text.size())};
}

std::string_view Tail(std::string_view text, std::size_t from) {
  from = std::min(from, text.size());
  return {text.data() + from, text.size() - from};
}

int Open_For_Reading(const Fixed_Path& path) {
  if (!path.Fits()) return -1;
  int descriptor;
  do {
    descriptor = open(path.C_Str(), O_RDONLY | O_CLOEXEC);
  } while (descriptor < 0 && errno == EINTR);
  return descriptor;
}

ssize_t Read_Some(int descriptor, char* buffer, std::size_t size) {
  ssize_t count;
  do {
    count = read(descriptor, buffer, size);
  } while (count < 0 && errno == EINTR);
  return count;
}

// Reads a file line by line through a buffer of its own; a line too long
// for the buffer is skipped. The descriptor lives as long as the reader.
class Line_Reader {
 public:
  explicit Line_Reader(const Fixed_Path& path) : descriptor_(Open_For_Reading(path)) {}
  ~Line_Reader() {
    if (descriptor_ >= 0) close(descriptor_);
  }
  Line_Reader(const Line_Reader&) = delete;
  Line_Reader& operator=(const Line_Reader&) = delete;

  bool Opened() const { return descriptor_ >= 0; }

  bool Next(std::string_view& line) {
    for (;;) {
      const char* begin = buffer_ + start_;
      const auto* newline = static_cast<const char*>(std::memchr(begin, '\n', end_ - start_));
      if (newline != nullptr) {
        const std::size_t length = static_cast<std::size_t>(newline - begin);
        start_ += length + 1;
        if (skipping_) {
          skipping_ = false;
          continue;
        }
        line = {begin, length};
        return true;
      }
      if (!Fill()) {
        if (start_ == end_ || skipping_) return false;
        line = {buffer_ + start_, end_ - start_};
        start_ = end_;
        return true;
      }
    }
  }

 private:
  // Makes room and reads more; false at the end of the file or on an error.
  bool Fill() {
    if (descriptor_ < 0) return false;
    if (start_ == 0 && end_ == sizeof buffer_) {  // a line longer than the buffer
      skipping_ = true;
      start_ = end_ = 0;
    }
    std::memmove(buffer_, buffer_ + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
    const ssize_t count = Read_Some(descriptor_, buffer_ + end_, sizeof buffer_ - end_);
    if (count <= 0) return false;
    end_ += static_cast<std::size_t>(count);
    return true;
  }

  int descriptor_;
  char buffer_[2048];
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  bool skipping_ = false;
};

// The next field of `line` up to `separator`; the line keeps the rest.
std::string_view Field(std::string_view& line, char separator) {
  const std::size_t end = std::min(line.find(separator), line.size());
  const std::string_view field = Head(line, end);
  line = Tail(line, end + 1);
  return field;
}

bool Has_Item(std::string_view list, std::string_view item) {
  while (!list.empty()) {
    if (Field(list, ',') == item) return true;
  }
  return false;
}

// A decimal number; nullopt for anything else ("max" among them).
std::optional<std::uint64_t> Decimal(std::string_view text) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t value = 0;
  for (const char character : text) {
    if (character < '0' || character > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(character - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The decimal number on the first line of a small file: a limit, a usage.
std::optional<std::uint64_t> Decimal_In(const Fixed_Path& folder, std::string_view name) {
  Fixed_Path path = folder;
  path += "/";
  path += name;
  const int descriptor = Open_For_Reading(path);
  if (descriptor < 0) return std::nullopt;
  char buffer[64];
  const ssize_t count = Read_Some(descriptor, buffer, sizeof buffer);
  close(descriptor);
  if (count <= 0) return std::nullopt;
  const std::string_view text(buffer, static_cast<std::size_t>(count));
  return Decimal(Head(text, text.find('\n')));
}

bool Exists(const Fixed_Path& path) { return path.Fits() && access(path.C_Str(), F_OK) == 0; }

// A path field of mountinfo, whose blanks, tabs, newlines and backslashes
// are written as octal escapes (\040).
void Append_Unescaped(Fixed_Path& path, std::string_view field) {
  for (std::size_t index = 0; index < field.size(); ++index) {
    char character = field[index];
    const std::string_view digits = Head(Tail(field, index + 1), 3);
    if (character == '\\' && digits.size() == 3 &&
        digits.find_first_not_of("01234567") == std::string_view::npos) {
      character = static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 +
                                    (digits[2] - '0'));
      index += 3;
    }
    path += std::string_view(&character, 1);
  }
}

// The group of the memory controller, as /proc/self/cgroup names it. False
// when the file names none; `readable` tells whether it could be read.
bool Find_Group(const char* root, Cgroup_Version& version, Fixed_Path& group, bool& readable) {
  Fixed_Path file;
  file += root;
  file += "/proc/self/cgroup";
  Line_Reader reader(file);
  readable = reader.Opened();
  bool found = false;
  for (std::string_view line; reader.Next(line);) {
    const std::string_view hierarchy = Field(line, ':');
    const std::string_view controllers = Field(line, ':');
    const bool v1 = Has_Item(controllers, "memory");
    if (v1 || (hierarchy == "0" && controllers.empty())) {
      version = v1 ? Cgroup_Version::V1 : Cgroup_Version::V2;
      group.Clear();
      group += line;
      found = true;
      if (v1) break;
    }
  }
  return found;
}

// Whether a mount at `point` hides one at `hidden`: at the same point, or
// above it.
bool Hides(std::string_view point, std::string_view hidden) {
  if (point == "/") return true;
  return hidden.starts_with(point) && (hidden.size() == point.size() || hidden[point.size()] == '/');
}

// A mount of the group's hierarchy that shows the group.
struct Group_Mount {
  Fixed_Path point;
  std::size_t root_length = 0;  // of the hierarchy's folder it shows
};

// The folder of the group, below the mount of its hierarchy that the
// process sees: a later mount at a mount point, or above it, hides the
// earlier ones, and of the mounts left, the one whose root is the shortest
// shows the most groups above the process's own. `top_length` receives the length
// of that mount point's path, the highest group in sight.
bool Find_Group_Folder(const char* root, Cgroup_Version version, std::string_view group,
                       Fixed_Path& folder, std::size_t& top_length) {
  Fixed_Path file;
  file += root;
  file += "/proc/self/mountinfo";
  Line_Reader reader(file);
  constexpr std::size_t Most_Mounts = 4;
  Group_Mount mounts[Most_Mounts];
  std::size_t count = 0;
  for (std::string_view line; reader.Next(line);) {
    for (int skipped = 0; skipped < 3; ++skipped) Field(line, ' ');
    const std::string_view mount_root = Field(line, ' ');
    Fixed_Path point;
    Append_Unescaped(point, Field(line, ' '));
    for (std::size_t index = 0; index < count;) {
      if (Hides(point.View(), mounts[index].point.View())) {
        mounts[index] = mounts[--count];
      } else {
        ++index;
      }
    }
    const std::size_t separator = line.find(" - ");
    if (separator == std::string_view::npos) continue;
    std::string_view after = Tail(line, separator + 3);
    const std::string_view type = Field(after, ' ');
    Field(after, ' ');  // the source
    const bool matches = version == Cgroup_Version::V1
                             ? type == "cgroup" && Has_Item(after, "memory")
                             : type == "cgroup2";
    if (!matches || count == Most_Mounts || !point.Fits()) continue;
    Fixed_Path unescaped_root;
    Append_Unescaped(unescaped_root, mount_root);
    std::string_view shown = unescaped_root.View();
    if (shown == "/") shown = "";
    // The mount shows the hierarchy from `shown` down: the group must lie there.
    if (!group.starts_with(shown)) continue;
    if (group.size() > shown.size() && group[shown.size()] != '/') continue;
    mounts[count++] = {point, shown.size()};
  }
  if (count == 0) return false;
  const Group_Mount* chosen = &mounts[0];
  for (std::size_t index = 1; index < count; ++index) {
    if (mounts[index].root_length < chosen->root_length) chosen = &mounts[index];
  }
  std::string_view below = Tail(group, chosen->root_length);
  while (!below.empty() && below.back() == '/') below.remove_suffix(1);
  folder.Clear();
  folder += root;
  folder += chosen->point.View() == "/" ? "" : chosen->point.View();
  top_length = folder.Length();
  folder += below;
  return folder.Fits();
}

std::uint64_t Machine_Memory() {
  struct sysinfo system {};
  if (sysinfo(&system) != 0 || system.totalram == 0) return UINT64_MAX;
  return static_cast<std::uint64_t>(system.totalram) * std::max<std::uint64_t>(system.mem_unit, 1);
}

// What memory.stat says of a group: its file cache, and (v1) the tightest
// limit of the group and every group above it.
struct Group_Statistics {
  std::uint64_t file_cache = 0;
  std::optional<std::uint64_t> hierarchical_limit;
};

Group_Statistics Read_Statistics(const Fixed_Path& folder, Cgroup_Version version) {
  Fixed_Path path = folder;
  path += "/memory.stat";
  Line_Reader reader(path);
  const bool v1 = version == Cgroup_Version::V1;
  Group_Statistics statistics;
  for (std::string_view line; reader.Next(line);) {
    const std::string_view name = Field(line, ' ');
    const bool file_cache = v1 ? name == "total_active_file" || name == "total_inactive_file"
                               : name == "active_file" || name == "inactive_file";
    if (file_cache) statistics.file_cache += Decimal(line).value_or(0);
    if (v1 && name == "hierarchical_memory_limit") statistics.hierarchical_limit = Decimal(line);
  }
  return statistics;
}

// What one group still allows. `own` is the process's own group, whose
// v1 statistics also name the limits above it.
std::optional<std::uint64_t> Group_Memory_Left(const Fixed_Path& folder, Cgroup_Version version,
                                               std::uint64_t machine_memory, bool own) {
  const bool v1 = version == Cgroup_Version::V1;
  // UINT64_MAX: no limit of its own.
  std::uint64_t limit =
      Decimal_In(folder, v1 ? "memory.limit_in_bytes" : "memory.max").value_or(UINT64_MAX);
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

}  // namespace

Fixed_Path& Fixed_Path::operator+=(std::string_view part) {
  if (part.size() >= Capacity - length_) {
    fits_ = false;
    return *this;
  }
  std::memcpy(text_ + length_, part.data(), part.size());
  length_ += part.size();
  text_[length_] = '\0';
  return *this;
}

bool Fixed_Path::Up(std::size_t shortest) {
  std::size_t slash = length_;
  while (slash > shortest && text_[slash - 1] != '/') --slash;
  if (slash <= shortest) return false;
  length_ = slash - 1;
  text_[length_] = '\0';
  return true;
}

void Fixed_Path::Clear() {
  length_ = 0;
  text_[0] = '\0';
  fits_ = true;
}

bool Memory_Group::Locate(const char* root) {
  Fixed_Path group;
  bool readable = false;
  located_ = false;
  if (Find_Group(root, version_, group, readable)) {
    located_ = Find_Group_Folder(root, version_, group.View(), folder_, top_length_);
    return located_;
  }
  if (readable) return false;
  // No /proc: the usual mount point, which a container with a cgroup
  // namespace of its own shows from its own group down.
  for (const Cgroup_Version version : {Cgroup_Version::V1, Cgroup_Version::V2}) {
    folder_.Clear();
    folder_ += root;
    folder_ += version == Cgroup_Version::V1 ? "/sys/fs/cgroup/memory" : "/sys/fs/cgroup";
    top_length_ = folder_.Length();
    Fixed_Path limit_file = folder_;
    limit_file += version == Cgroup_Version::V1 ? "/memory.limit_in_bytes" : "/memory.max";
    if (Exists(limit_file)) {
      version_ = version;
      located_ = true;
      return true;
    }
  }
  return false;
}

std::optional<std::uint64_t> Memory_Group::Memory_Left() const {
  if (!located_) return std::nullopt;
  const std::uint64_t machine_memory = Machine_Memory();
  std::optional<std::uint64_t> tightest;
  Fixed_Path folder = folder_;
  bool own = true;
  do {
    const auto left = Group_Memory_Left(folder, version_, machine_memory, own);
    if (left) tightest = std::min(tightest.value_or(UINT64_MAX), *left);
    own = false;
  } while (folder.Up(top_length_));
  return tightest;
}

std::optional<std::uint64_t> Memory_Left_In_Group(const char* root) {
  Memory_Group group;
  if (!group.Locate(root)) return std::nullopt;
  return group.Memory_Left();
}

}  // namespace stack
