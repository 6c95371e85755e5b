#include "stack/memory_group/group_texts.h"

#include <algorithm>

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

// Whether each component of an absolute path is a name, none "." or "..".
bool Is_Plain_Path(std::string_view path) {
  if (!path.starts_with('/')) return false;
  for (std::string_view rest = Tail(path, 1); !rest.empty();) {
    const std::string_view name = Field(rest, '/');
    if (name == "." || name == "..") return false;
  }
  return true;
}

// The number of levels in a path of ".." alone ("/../.."); 0 for any other.
std::size_t Levels_Up(std::string_view path) {
  std::size_t levels = 0;
  for (std::string_view rest = Tail(path, 1); path.starts_with('/') && !rest.empty(); ++levels) {
    if (Field(rest, '/') != "..") return 0;
  }
  return levels;
}

// A path field of mountinfo, whose blanks, tabs, newlines and backslashes
// are written as octal escapes (\040).
void Append_Unescaped(Fixed_Path& path, std::string_view field) {
  for (std::size_t index = 0; index < field.size(); ++index) {
    char character = field[index];
    const std::string_view digits = Head(Tail(field, index + 1), 3);
    if (character == '\\' && digits.size() == 3 &&
        digits.find_first_not_of("01234567") == std::string_view::npos) {
      character =
          static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
      index += 3;
    }
    path += std::string_view(&character, 1);
  }
}

// Whether a mount at `point` hides one at `hidden`: at the same point, or
// above it.
bool Hides(std::string_view point, std::string_view hidden) {
  if (point == "/") return true;
  return hidden.starts_with(point) &&
         (hidden.size() == point.size() || hidden[point.size()] == '/');
}

// How well a mount shows the group: the higher its root, the more groups
// above the process's own it shows; of two alike, the earlier line.
struct Mount_Rank {
  std::size_t levels_above = 0;
  std::size_t shown_length = 0;
  std::size_t line = 0;

  bool Better_Than(const Mount_Rank& other) const {
    if (levels_above != other.levels_above) return levels_above > other.levels_above;
    if (shown_length != other.shown_length) return shown_length < other.shown_length;
    return line < other.line;
  }
};

// One pass through the mount table: the best mount ranked below `after`,
// and whether a later mount hides it.
class Mount_Chooser {
 public:
  void Start(Cgroup_Version version, std::string_view group, const Mount_Rank* after) {
    version_ = version;
    group_ = group;
    after_ = after;
    line_ = 0;
    found_ = hidden_ = hierarchy_seen_ = overflow_ = false;
  }

  void Take(std::string_view line) {
    ++line_;
    for (int skipped = 0; skipped < 3; ++skipped) Field(line, ' ');
    const std::string_view mount_root = Field(line, ' ');
    point_.Clear();
    Append_Unescaped(point_, Field(line, ' '));
    if (!point_.View().starts_with('/')) return;  // no mount the kernel writes
    // A point too long to hold is no prefix of the chosen one, which fits.
    if (found_ && point_.Fits() && Hides(point_.View(), chosen_.point.View())) hidden_ = true;
    if (!Is_Of_Hierarchy(line)) return;
    hierarchy_seen_ = true;
    root_.Clear();
    Append_Unescaped(root_, mount_root);
    if (!point_.Fits() || !root_.Fits()) {
      overflow_ = true;
      return;
    }
    Mount_Rank rank{Levels_Up(root_.View()), 0, line_};
    if (rank.levels_above == 0 && !Shows_Group(root_.View(), rank.shown_length)) return;
    if (after_ != nullptr && !after_->Better_Than(rank)) return;
    if (found_ && !rank.Better_Than(rank_)) return;
    chosen_.point.Clear();
    chosen_.point += point_.View();
    chosen_.shown_length = rank.shown_length;
    chosen_.levels_above = rank.levels_above;
    rank_ = rank;
    found_ = true;
    hidden_ = false;
  }

  const Group_Mount& Chosen() const { return chosen_; }
  const Mount_Rank& Rank() const { return rank_; }
  bool Found() const { return found_; }
  bool Hidden() const { return hidden_; }
  bool Hierarchy_Seen() const { return hierarchy_seen_; }
  bool Overflow() const { return overflow_; }

 private:
  // Whether the rest of a line after its mount point is a mount of the
  // group's hierarchy: its file system type, its source, its options.
  bool Is_Of_Hierarchy(std::string_view rest) const {
    const std::size_t separator = rest.find(" - ");
    if (separator == std::string_view::npos) return false;
    std::string_view after = Tail(rest, separator + 3);
    const std::string_view type = Field(after, ' ');
    Field(after, ' ');  // the source
    return version_ == Cgroup_Version::V1 ? type == "cgroup" && Has_Item(after, "memory")
                                          : type == "cgroup2";
  }

  // Whether a mount of `root` shows the group: the group lies there or
  // below. `shown_length` receives how much of the group's path it is.
  bool Shows_Group(std::string_view root, std::size_t& shown_length) const {
    if (root == "/") root = "";
    shown_length = root.size();
    return group_.starts_with(root) && (group_.size() == root.size() || group_[root.size()] == '/');
  }

  Cgroup_Version version_ = Cgroup_Version::V2;
  std::string_view group_;
  const Mount_Rank* after_ = nullptr;
  std::size_t line_ = 0;
  Fixed_Path point_;
  Fixed_Path root_;
  Group_Mount chosen_;
  Mount_Rank rank_;
  bool found_ = false;
  bool hidden_ = false;
  bool hierarchy_seen_ = false;
  bool overflow_ = false;
};

// Static, so that the choice takes no room on the stack it measures.
Mount_Chooser chooser;

}  // namespace

std::optional<std::uint64_t> Decimal(std::string_view text) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t value = 0;
  for (const char character : text) {
    if (character < '0' || character > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(character - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

void Take_Group_Line(Process_Group& group, std::string_view line) {
  if (group.version == Cgroup_Version::V1) return;  // its memory line, read or not, wins
  const std::string_view hierarchy = Field(line, ':');
  const std::string_view controllers = Field(line, ':');
  const bool v1 = Has_Item(controllers, "memory");
  if (!v1 && !(hierarchy == "0" && controllers.empty())) return;
  group.version = v1 ? Cgroup_Version::V1 : Cgroup_Version::V2;
  group.path.Clear();
  group.path += line;
  group.found = group.path.Fits() && Is_Plain_Path(line);
}

// A pass at a time, each taking the best mount below the one the pass
// before found hidden: most tables take one pass, and any number of mounts
// is chosen among.
Mount_Found Choose_Mount(Text_Source& mount_table, Cgroup_Version version, std::string_view group,
                         Group_Mount& chosen) {
  Mount_Rank after;
  bool first = true;
  for (;;) {
    if (!first && !mount_table.Rewind()) return Mount_Found::Cannot_Know;
    chooser.Start(version, group, first ? nullptr : &after);
    Line_Reader reader(mount_table);
    for (std::string_view line; reader.Next(line);) chooser.Take(line);
    if (reader.Failed() || chooser.Overflow()) return Mount_Found::Cannot_Know;
    if (!chooser.Found()) {
      return chooser.Hierarchy_Seen() ? Mount_Found::Not_Shown : Mount_Found::No_Mount;
    }
    if (!chooser.Hidden()) {
      chosen.point.Clear();
      chosen.point += chooser.Chosen().point.View();
      chosen.shown_length = chooser.Chosen().shown_length;
      chosen.levels_above = chooser.Chosen().levels_above;
      return Mount_Found::Yes;
    }
    after = chooser.Rank();
    first = false;
  }
}

void Take_Statistics_Line(Group_Statistics& statistics, Cgroup_Version version,
                          std::string_view line) {
  const bool v1 = version == Cgroup_Version::V1;
  const std::string_view name = Field(line, ' ');
  const bool file_cache = v1 ? name == "total_active_file" || name == "total_inactive_file"
                             : name == "active_file" || name == "inactive_file";
  if (file_cache) {
    const std::uint64_t bytes = Decimal(line).value_or(0);
    statistics.file_cache += std::min(bytes, UINT64_MAX - statistics.file_cache);
  }
  if (v1 && name == "hierarchical_memory_limit") statistics.hierarchical_limit = Decimal(line);
}

}  // namespace stack
