// What one memory group still allows, read from its folder: its limit less
// the memory in use that the kernel cannot take back (memory_group.h says
// which files, and what counts), and the tightest of the groups read.
#pragma once

#include <cstdint>

#include "stack/memory_answer.h"
#include "stack/memory_group/hierarchy_version.h"

namespace stack {

// The machine's memory: a limit no smaller limits nothing.
std::uint64_t Machine_Memory();

// What the group open as `folder` still allows. `own` is the process's own
// group, whose v1 statistics also name the limits above it.
Memory_Answer Read_Level(int folder, Cgroup_Version version, std::uint64_t machine_memory,
                         bool own);

// The tightest group read counts. A group that cannot be read, or a folder
// on the way that cannot be opened, bounds nothing, and leaves the answer
// partial: the bytes that the other groups show, or "cannot know" where
// they show none.
class Tightest_Group {
 public:
  void Take(const Memory_Answer& answer) {
    if (answer.kind == Memory_Answer::Cannot_Know) {
      unknown_ = true;
    } else if (answer.kind == Memory_Answer::Bytes) {
      partial_ = partial_ || answer.partial;
      if (tightest_.kind != Memory_Answer::Bytes || answer.bytes < tightest_.bytes) {
        tightest_ = answer;
      }
    }
  }
  void Not_Read() { unknown_ = true; }
  Memory_Answer Answer() const {
    if (tightest_.kind == Memory_Answer::Bytes) {
      return {Memory_Answer::Bytes, tightest_.bytes, partial_ || unknown_};
    }
    return {unknown_ ? Memory_Answer::Cannot_Know : Memory_Answer::No_Limit};
  }

 private:
  Memory_Answer tightest_{Memory_Answer::No_Limit};
  bool partial_ = false;
  bool unknown_ = false;
};

}  // namespace stack
