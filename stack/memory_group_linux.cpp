#include "stack/memory_group.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace {

// A path in a fixed buffer. One that would not fit is marked as such and
// opens nothing.
class Path {
 public:
  Path& operator+=(std::string_view part) {
    if (part.size() >= Capacity - length_) {
      fits_ = false;
      return *this;
    }
    std::memcpy(text_ + length_, part.data(), part.size());
    length_ += part.size();
    text_[length_] = '\0';
    return *this;
  }
  // Drops the last component; false when there is none left to drop.
  bool Up(std::size_t shortest) {
    std::size_t slash = length_;
    while (slash > shortest && text_[slash - 1] != '/') --slash;
    if (slash <= shortest) return false;
    length_ = slash - 1;
    text_[length_] = '\0';
    return true;
  }
  std::size_t Length() const { return length_; }
  bool Fits() const { return fits_; }
  const char* C_Str() const { return text_; }

 private:
  static constexpr std::size_t Capacity = 4096;
  char text_[Capacity] = {};
  std::size_t length_ = 0;
  bool fits_ = true;
};

int Open_For_Reading(const Path& path) {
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
  explicit Line_Reader(const Path& path) : descriptor_(Open_For_Reading(path)) {}
  ~Line_Reader() {
    if (descriptor_ >= 0) close(descriptor_);
  }
  Line_Reader(const Line_Reader&) = delete;
  Line_Reader& operator=(const Line_Reader&) = delete;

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
  char buffer_[4096];
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  bool skipping_ = false;
};

// The first line of a small file, such as a limit or a usage.
std::optional<std::string_view> First_Line(const Path& path, char (&buffer)[64]) {
  const int descriptor = Open_For_Reading(path);
  if (descriptor < 0) return std::nullopt;
  const ssize_t count = Read_Some(descriptor, buffer, sizeof buffer);
  close(descriptor);
  if (count <= 0) return std::nullopt;
  std::string_view text(buffer, static_cast<std::size_t>(count));
  return text.substr(0, text.find('\n'));
}

// The next field of `line` up to `separator`; the line keeps the rest.
std::string_view Field(std::string_view& line, char separator) {
  const std::size_t end = line.find(separator);
  const std::string_view field = line.substr(0, end);
  line.remove_prefix(end == std::string_view::npos ? line.size() : end + 1);
  return field;
}

bool Has_Item(std::string_view list, std::string_view item) {
  while (!list.empty()) {
    if (Field(list, ',') == item) return true;
  }
  return false;
}

// A decimal count; nullopt for anything else ("max" among them).
std::optional<std::uint64_t> Count(std::string_view text) {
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

enum class Cgroup_Version { V1, V2 };

// The group of the memory controller, as /proc/self/cgroup names it.
struct Memory_Group {
  Cgroup_Version version;
  Path path;
};

// A cgroup v1 memory line wins over the v2 line: on a host with both, the
// memory controller is v1's.
bool Find_Group(const char* root, Memory_Group& group) {
  Path file;
  file += root;
  file += "/proc/self/cgroup";
  Line_Reader reader(file);
  bool found = false;
  for (std::string_view line; reader.Next(line);) {
    const std::string_view hierarchy = Field(line, ':');
    const std::string_view controllers = Field(line, ':');
    const bool v1 = Has_Item(controllers, "memory");
    if (v1 || (hierarchy == "0" && controllers.empty())) {
      group.version = v1 ? Cgroup_Version::V1 : Cgroup_Version::V2;
      group.path = Path();
      group.path += line;
      found = true;
      if (v1) break;
    }
  }
  return found;
}

// A path field of mountinfo, whose blanks, tabs, newlines and backslashes
// are written as octal escapes (\040).
void Append_Unescaped(Path& path, std::string_view field) {
  for (std::size_t index = 0; index < field.size(); ++index) {
    char character = field[index];
    if (character == '\\' && index + 3 < field.size()) {
      const std::string_view digits = field.substr(index + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string_view::npos) {
        character = static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 +
                                      (digits[2] - '0'));
        index += 3;
      }
    }
    path += std::string_view(&character, 1);
  }
}

// The folder of the group, below the mount of its hierarchy; `top` receives
// the length of the mount point's own path, the highest group in sight.
bool Find_Group_Folder(const char* root, const Memory_Group& group, Path& folder,
                       std::size_t& top) {
  Path file;
  file += root;
  file += "/proc/self/mountinfo";
  Line_Reader reader(file);
  const std::string_view group_path(group.path.C_Str(), group.path.Length());
  for (std::string_view line; reader.Next(line);) {
    for (int skipped = 0; skipped < 3; ++skipped) Field(line, ' ');
    const std::string_view mount_root = Field(line, ' ');
    const std::string_view mount_point = Field(line, ' ');
    const std::size_t separator = line.find(" - ");
    if (separator == std::string_view::npos) continue;
    std::string_view after = line.substr(separator + 3);
    const std::string_view type = Field(after, ' ');
    Field(after, ' ');  // the source
    const bool matches = group.version == Cgroup_Version::V1
                             ? type == "cgroup" && Has_Item(after, "memory")
                             : type == "cgroup2";
    if (!matches) continue;
    Path unescaped_root;
    Append_Unescaped(unescaped_root, mount_root);
    std::string_view mounted(unescaped_root.C_Str(), unescaped_root.Length());
    if (mounted == "/") mounted = "";
    // The mount shows the hierarchy from `mounted` down: the group must lie there.
    if (group_path.substr(0, mounted.size()) != mounted) continue;
    std::string_view below = group_path.substr(mounted.size());
    if (!below.empty() && below.front() != '/') continue;
    while (!below.empty() && below.back() == '/') below.remove_suffix(1);
    folder += root;
    Append_Unescaped(folder, mount_point);
    top = folder.Length();
    folder += below;
    return folder.Fits();
  }
  return false;
}

// What one group still allows: its limit less its usage; nullopt when it
// has no limit, or none can be read.
std::optional<std::uint64_t> Group_Headroom(const Path& folder, Cgroup_Version version,
                                            std::uint64_t machine_memory) {
  const bool v1 = version == Cgroup_Version::V1;
  Path limit_file = folder;
  limit_file += v1 ? "/memory.limit_in_bytes" : "/memory.max";
  Path usage_file = folder;
  usage_file += v1 ? "/memory.usage_in_bytes" : "/memory.current";
  char limit_text[64];
  char usage_text[64];
  const auto limit_line = First_Line(limit_file, limit_text);
  if (!limit_line) return std::nullopt;
  const auto limit = Count(*limit_line);
  if (!limit || *limit >= machine_memory) return std::nullopt;
  const auto usage_line = First_Line(usage_file, usage_text);
  const auto usage = usage_line ? Count(*usage_line) : std::nullopt;
  if (!usage) return std::nullopt;
  return *limit > *usage ? *limit - *usage : 0;
}

std::uint64_t Machine_Memory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return UINT64_MAX;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

}  // namespace

std::optional<std::uint64_t> Memory_Headroom(const char* root) {
  Memory_Group group;
  if (!Find_Group(root, group)) return std::nullopt;
  Path folder;
  std::size_t top = 0;
  if (!Find_Group_Folder(root, group, folder, top)) return std::nullopt;
  const std::uint64_t machine_memory = Machine_Memory();
  std::optional<std::uint64_t> tightest;
  do {
    const auto headroom = Group_Headroom(folder, group.version, machine_memory);
    if (headroom) tightest = std::min(tightest.value_or(UINT64_MAX), *headroom);
  } while (folder.Up(top));
  return tightest;
}
