// What differs between the two versions of the memory controller's
// hierarchy, in one table: the groups' file names, the statistics' keys,
// where the hierarchy is usually mounted and what marks one of its
// folders. The reader (memory_group_linux.cpp) and the parsing
// (group_texts.cpp) look a fact up here rather than ask which version
// they read.
#pragma once

namespace stack {

// V2 first: the default is the zero, so that the static records that hold
// a version lie in zero-filled storage.
enum class Cgroup_Version { V2, V1 };

struct Hierarchy_Version {
  // The limits past which the kernel reclaims, throttles or kills: v1 one
  // file; v2 memory.max and memory.high (past which the kernel throttles
  // the group, which with no swap looks like a hang). Null ends the list.
  const char* limit_files[2];
  const char* usage_file;
  // Whether every folder of the hierarchy has its limit and usage files
  // (v1, the root's among them). On v2 the root has neither, nor has a
  // group whose parent does not hand the memory controller down: where both
  // are missing, the group limits nothing.
  bool limit_everywhere;
  // The usual mount point, and a file that every folder of the hierarchy
  // has there: v1 its limit, v2 its controllers' list.
  const char* usual_mount_point;
  const char* marker_file;
  // memory.stat's keys, the groups inside included: the file LRU lists,
  // the page cache, the shared memory among it, the pages that cannot be
  // evicted (locked ones among them), the page cache that processes map.
  const char* file_lists[2];
  const char* page_cache;
  const char* shared_memory;
  const char* unevictable;
  const char* mapped_file;
  // v1 also names the tightest limit of the group and every group above
  // it, those out of sight included; null on v2.
  const char* hierarchical_limit;
};

inline constexpr Hierarchy_Version Version_1{
    .limit_files = {"memory.limit_in_bytes", nullptr},
    .usage_file = "memory.usage_in_bytes",
    .limit_everywhere = true,
    .usual_mount_point = "/sys/fs/cgroup/memory",
    .marker_file = "memory.limit_in_bytes",
    .file_lists = {"total_active_file", "total_inactive_file"},
    .page_cache = "total_cache",
    .shared_memory = "total_shmem",
    .unevictable = "total_unevictable",
    .mapped_file = "total_mapped_file",
    .hierarchical_limit = "hierarchical_memory_limit",
};

inline constexpr Hierarchy_Version Version_2{
    .limit_files = {"memory.max", "memory.high"},
    .usage_file = "memory.current",
    .limit_everywhere = false,
    .usual_mount_point = "/sys/fs/cgroup",
    .marker_file = "cgroup.controllers",
    .file_lists = {"active_file", "inactive_file"},
    .page_cache = "file",
    .shared_memory = "shmem",
    .unevictable = "unevictable",
    .mapped_file = "file_mapped",
    .hierarchical_limit = nullptr,
};

constexpr const Hierarchy_Version& Facts_Of(Cgroup_Version version) {
  return version == Cgroup_Version::V1 ? Version_1 : Version_2;
}

}  // namespace stack
