#include "stack/memory_group/group_texts.h"

#include <algorithm>

#include "stack/kernel_file.h"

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

// Whether `path` begins with the components of `start` ("" begins any).
bool Starts_With_Components(std::string_view path, std::string_view start) {
  return path.starts_with(start) && (path.size() == start.size() || path[start.size()] == '/');
}

std::size_t Components(std::string_view names) {
  return static_cast<std::size_t>(std::count(names.begin(), names.end(), '/'));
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

// Whether a mount at `point` covers one at `covered`: at the same point, or
// above it.
bool Covers(std::string_view point, std::string_view covered) {
  return point == "/" || Starts_With_Components(covered, point);
}

// How well a mount shows the group: the more levels from its root down to
// the group, the more groups above the process's own it shows; of two
// alike, the earlier line.
struct Mount_Rank {
  std::size_t levels_down = 0;
  std::size_t line = 0;

  bool Better_Than(const Mount_Rank& other) const {
    if (levels_down != other.levels_down) return levels_down > other.levels_down;
    return line < other.line;
  }
};

// One pass through the mount table: the best mount ranked below `after`,
// and whether a later mount covers it.
class Mount_Chooser {
 public:
  void Start(Cgroup_Version version, std::string_view group, const Mount_Rank* after,
             Group_Mount& chosen) {
    version_ = version;
    chosen_ = &chosen;
    Split_Group_Path(group, group_parts_);  // the caller's path is one
    after_ = after;
    line_ = 0;
    found_ = covered_ = hierarchy_seen_ = not_understood_ = false;
  }

  void Take(std::string_view line) {
    ++line_;
    for (int skipped = 0; skipped < 3; ++skipped) Field(line, ' ');
    const std::string_view mount_root = Field(line, ' ');
    point_.Clear();
    Append_Unescaped(point_, Field(line, ' '));
    if (!point_.View().starts_with('/')) return;  // no mount the kernel writes
    // A point too long to hold is no prefix of the chosen one, which fits.
    if (found_ && point_.Fits() && Covers(point_.View(), chosen_->point.View())) covered_ = true;
    if (!Is_Of_Hierarchy(line)) return;
    hierarchy_seen_ = true;
    root_.Clear();
    Append_Unescaped(root_, mount_root);
    Group_Path_Parts root_parts;
    if (!point_.Fits() || !root_.Fits() || !Split_Group_Path(root_.View(), root_parts)) {
      not_understood_ = true;
      return;
    }
    Shown shown;
    if (!Shows_Group(root_parts, shown)) return;
    const Mount_Rank rank{shown.levels_down, line_};
    if (after_ != nullptr && !after_->Better_Than(rank)) return;
    if (found_ && !rank.Better_Than(rank_)) return;
    chosen_->point.Clear();
    chosen_->point += point_.View();
    chosen_->unnamed_levels = shown.unnamed_levels;
    chosen_->path_below_start = shown.path_below_start;
    rank_ = rank;
    found_ = true;
    covered_ = false;
  }

  const Mount_Rank& Rank() const { return rank_; }
  bool Found() const { return found_; }
  bool Covered() const { return covered_; }
  bool Hierarchy_Seen() const { return hierarchy_seen_; }
  bool Not_Understood() const { return not_understood_; }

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

  // How a mount shows the group (Group_Mount's fields), and how many levels
  // lie from its root down to the group.
  struct Shown {
    std::size_t unnamed_levels = 0;
    std::size_t path_below_start = 0;
    std::size_t levels_down = 0;
  };

  // Whether a mount of the root `root` shows the group: its root leaves the
  // namespace as the group's path does and then is the start of its names,
  // or it leaves it further, by ".." alone, and lies as many unnamed levels
  // above the top of the group's names.
  bool Shows_Group(const Group_Path_Parts& root, Shown& shown) const {
    const Group_Path_Parts& group = group_parts_;
    if (root.levels_up == group.levels_up) {
      if (!Starts_With_Components(group.names, root.names)) return false;
      shown.path_below_start = group.names_start + root.names.size();
      shown.levels_down = Components(group.names) - Components(root.names);
      return true;
    }
    if (root.levels_up < group.levels_up || !root.names.empty()) return false;
    shown.unnamed_levels = root.levels_up - group.levels_up;
    shown.path_below_start = group.names_start;
    shown.levels_down = shown.unnamed_levels + Components(group.names);
    return true;
  }

  Cgroup_Version version_ = Cgroup_Version::V2;
  Group_Path_Parts group_parts_;
  const Mount_Rank* after_ = nullptr;
  std::size_t line_ = 0;
  Fixed_Path point_;
  Fixed_Path root_;
  Group_Mount* chosen_ = nullptr;  // the caller's: the best so far
  Mount_Rank rank_;
  bool found_ = false;
  bool covered_ = false;
  bool hierarchy_seen_ = false;
  bool not_understood_ = false;
};

// Static, so that the choice takes no room on the stack it measures.
Mount_Chooser chooser;

}  // namespace

bool Split_Group_Path(std::string_view path, Group_Path_Parts& parts) {
  parts = {0, path.size(), {}};
  if (!path.starts_with('/')) return false;
  if (path.size() == 1) return true;  // the namespace's root
  bool named = false;
  for (std::size_t slash = 0; slash < path.size();) {
    const std::size_t end = std::min(path.find('/', slash + 1), path.size());
    const std::string_view name = Head(Tail(path, slash + 1), end - slash - 1);
    if (name.empty() || name == ".") return false;
    if (name == "..") {
      if (named) return false;
      ++parts.levels_up;
    } else if (!named) {
      named = true;
      parts.names_start = slash;
    }
    slash = end;
  }
  parts.names = Tail(path, parts.names_start);
  return true;
}

void Take_Group_Line(Process_Group& group, std::string_view line) {
  group.any_line = true;
  // A line is the hierarchy's number, its controllers and the path.
  if (std::count(line.begin(), line.end(), ':') < 2 || line.find_first_not_of("0123456789") == 0) {
    group.all_understood = false;
    return;
  }
  if (group.version == Cgroup_Version::V1) return;  // its memory line, usable or not, wins
  const std::string_view hierarchy = Field(line, ':');
  const std::string_view controllers = Field(line, ':');
  const bool v1 = Has_Item(controllers, "memory");
  if (!v1 && !(hierarchy == "0" && controllers.empty())) return;
  group.version = v1 ? Cgroup_Version::V1 : Cgroup_Version::V2;
  group.path.Clear();
  group.path += line;
  Group_Path_Parts parts;
  group.state = group.path.Fits() && Split_Group_Path(line, parts) ? Process_Group::Named
                                                                   : Process_Group::Unusable;
}

// A pass at a time, each taking the best mount below the one the pass
// before found covered: most tables take one pass, and any number of mounts
// is chosen among.
Mount_Choice Choose_Mount(Text_Source& mount_table, Cgroup_Version version, std::string_view group,
                          Group_Mount& chosen) {
  Group_Path_Parts parts;
  if (!Split_Group_Path(group, parts)) return Mount_Choice::Cannot_Know;
  Mount_Rank after;
  bool first = true;
  for (;;) {
    if (!first && !mount_table.Rewind()) return Mount_Choice::Cannot_Know;
    chooser.Start(version, group, first ? nullptr : &after, chosen);
    Line_Reader reader(mount_table);
    for (std::string_view line; reader.Next(line);) chooser.Take(line);
    if (reader.Failed() || chooser.Not_Understood()) return Mount_Choice::Cannot_Know;
    if (!chooser.Found()) {
      return chooser.Hierarchy_Seen() ? Mount_Choice::Out_Of_Sight : Mount_Choice::No_Mount;
    }
    if (!chooser.Covered()) return Mount_Choice::Chosen;
    after = chooser.Rank();
    first = false;
  }
}

namespace {

std::uint64_t Less(std::uint64_t value, std::uint64_t taken) {
  return value - std::min(value, taken);
}

}  // namespace

std::uint64_t Group_Statistics::Reclaimable() const {
  if (!page_cache || !shared_memory) return 0;
  const std::uint64_t evictable_cache =
      Less(Less(*page_cache, *shared_memory), unevictable.value_or(0));
  const std::uint64_t droppable = std::min(file_lists, evictable_cache);
  return Less(Less(droppable, mapped_file.value_or(droppable)), Reclaim_Margin);
}

void Take_Statistics_Line(Group_Statistics& statistics, Cgroup_Version version,
                          std::string_view line) {
  const Hierarchy_Version& facts = Facts_Of(version);
  const std::string_view name = Field(line, ' ');
  const std::optional<std::uint64_t> value = Decimal(line);
  if (name == facts.file_lists[0] || name == facts.file_lists[1]) {
    const std::uint64_t bytes = value.value_or(0);
    statistics.file_lists += std::min(bytes, UINT64_MAX - statistics.file_lists);
  } else if (name == facts.page_cache) {
    statistics.page_cache = value;
  } else if (name == facts.shared_memory) {
    statistics.shared_memory = value;
  } else if (name == facts.unevictable) {
    statistics.unevictable = value;
  } else if (name == facts.mapped_file) {
    statistics.mapped_file = value;
  } else if (facts.hierarchical_limit != nullptr && name == facts.hierarchical_limit) {
    statistics.hierarchical_limit = value;
  }
}

}  // namespace stack
