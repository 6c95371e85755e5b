#include "stack/memory_group/group_level_linux.h"

#include <sys/sysinfo.h>

#include <algorithm>
#include <optional>

#include "stack/kernel_file.h"
#include "stack/memory_group/group_folder_linux.h"
#include "stack/memory_group/group_texts.h"

namespace stack {

namespace {

// What is read here lives in static storage: the reader runs on the stack
// it measures, and takes as little of it as it can.
char number_text[32];  // a limit or a usage: 20 digits at most, or "max"

// The limit of one group, from its limit files: UINT64_MAX for none. `whole`
// where every one of them was read (or the group has none at all:
// `missing`); where one was not, a limit that the others show still bounds
// the group.
struct Limit {
  bool whole = true;
  bool missing = true;  // every limit file is missing
  std::uint64_t bytes = UINT64_MAX;
};

Limit Limit_Of(int folder, const Hierarchy_Version& facts) {
  Limit limit;
  bool any_missing = false;
  for (const char* name : facts.limit_files) {
    if (name == nullptr) break;
    const First_Line line = Read_First_Line(folder, name, number_text, sizeof number_text);
    if (line.kind == First_Line::Missing) {
      any_missing = true;
      continue;
    }
    limit.missing = false;
    const std::optional<std::uint64_t> bytes =
        line.kind == First_Line::Read ? Decimal(line.text) : std::nullopt;
    if (bytes) {
      limit.bytes = std::min(limit.bytes, *bytes);
    } else if (line.kind != First_Line::Read || line.text != "max") {
      limit.whole = false;
    }
  }
  // One of a group's limit files missing beside another is one hidden.
  if (any_missing && !limit.missing) limit.whole = false;
  return limit;
}

// A group's usage: nullopt where it is missing or cannot be read.
struct Usage {
  bool missing = false;
  std::optional<std::uint64_t> bytes;
};

Usage Usage_Of(int folder, const Hierarchy_Version& facts) {
  const First_Line line =
      Read_First_Line(folder, facts.usage_file, number_text, sizeof number_text);
  if (line.kind == First_Line::Missing) return {true, std::nullopt};
  return {false, line.kind == First_Line::Read ? Decimal(line.text) : std::nullopt};
}

// memory.stat, read whole; where it cannot be, it says nothing: nothing of
// the group's memory counts as reclaimable, and no limit above it is named.
Group_Statistics Statistics_Of(int folder, Cgroup_Version version) {
  Group_Statistics statistics;
  Group_File_Source file(folder, "memory.stat");
  if (!file.Opened()) return {};
  Line_Reader reader(file);
  for (std::string_view line; reader.Next(line);) Take_Statistics_Line(statistics, version, line);
  if (reader.Failed()) return {};
  return statistics;
}

}  // namespace

std::uint64_t Machine_Memory() {
  struct sysinfo system {};
  if (sysinfo(&system) != 0 || system.totalram == 0) return UINT64_MAX;
  return static_cast<std::uint64_t>(system.totalram) * std::max<std::uint64_t>(system.mem_unit, 1);
}

// What one group, open as `folder`, still allows. `own` is the process's
// own group, whose v1 statistics also name the limits above it. The usage
// is read before the statistics: cache that the kernel drops between the
// two then lowers the reclaimable memory read, never the usage alone.
Memory_Answer Read_Level(int folder, Cgroup_Version version, std::uint64_t machine_memory,
                         bool own) {
  const Hierarchy_Version& facts = Facts_Of(version);
  const bool names_above = own && facts.hierarchical_limit != nullptr;
  Limit limit = Limit_Of(folder, facts);
  if (limit.bytes >= machine_memory) limit.bytes = UINT64_MAX;
  if (limit.whole && !limit.missing && limit.bytes == UINT64_MAX && !names_above) {
    return {Memory_Answer::No_Limit};
  }
  const Usage usage = Usage_Of(folder, facts);
  if (limit.missing) {
    // No limit file and no usage: no memory controller in this group.
    if (usage.missing && !facts.limit_everywhere) return {Memory_Answer::No_Limit};
    limit.whole = false;
  }
  const Group_Statistics statistics = Statistics_Of(folder, version);
  if (names_above) {
    if (!statistics.hierarchical_limit) {
      limit.whole = false;
    } else if (*statistics.hierarchical_limit < machine_memory) {
      limit.bytes = std::min(limit.bytes, *statistics.hierarchical_limit);
    }
  }
  if (limit.bytes == UINT64_MAX) {
    return {limit.whole ? Memory_Answer::No_Limit : Memory_Answer::Cannot_Know};
  }
  if (!usage.bytes) return {Memory_Answer::Cannot_Know};
  const std::uint64_t in_use = *usage.bytes - std::min(*usage.bytes, statistics.Reclaimable());
  return {Memory_Answer::Bytes, limit.bytes > in_use ? limit.bytes - in_use : 0, !limit.whole};
}

}  // namespace stack
