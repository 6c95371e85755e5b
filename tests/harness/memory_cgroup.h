// A memory control group made for one run of a program, inside the group
// of the test itself, with a limit on the memory of what runs in it; removed
// again when done. cgroup v1's memory controller or cgroup v2, at their
// usual mount points. Making one needs root (or a delegated group) and a
// memory controller: where there is none, the tests that need it skip.
#pragma once

#include <cstddef>
#include <string>

namespace testing_support {

class Memory_Cgroup {
 public:
  // Makes the group; Usable() says whether that worked.
  explicit Memory_Cgroup(std::size_t limit);
  ~Memory_Cgroup();
  Memory_Cgroup(const Memory_Cgroup&) = delete;
  Memory_Cgroup& operator=(const Memory_Cgroup&) = delete;

  bool Usable() const { return !folder_.empty(); }

  // Moves the calling process into the group (in a child, before exec).
  // Async-signal-safe; false if it failed.
  bool Join() const;

 private:
  std::string folder_;
  std::string procs_;  // the folder's cgroup.procs
};

// Why no memory control group can be made here; empty if one can.
std::string Memory_Cgroup_Unavailable();

}  // namespace testing_support
