// A path in a fixed buffer, for code that may take nothing from the heap.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace stack {

// A path of up to Capacity bytes, with a terminating zero. One that would
// not fit is marked as such, opens nothing, and is read as "cannot know": a
// cut path could name another file. All zeros when empty, so that the
// static ones lie in zero-filled storage. Each takes its whole capacity of
// address space, touched or not, and the program must start in little of
// it: each path is no larger than what it holds needs.
template <std::size_t Size>
class Bounded_Path {
 public:
  static constexpr std::size_t Capacity = Size;

  Bounded_Path& operator+=(std::string_view part) {
    if (overflowed_ || part.size() >= Capacity - length_) {
      overflowed_ = true;
      return *this;
    }
    std::memcpy(text_ + length_, part.data(), part.size());
    length_ += part.size();
    text_[length_] = '\0';
    return *this;
  }
  // Back to its first `length` bytes, as it was when that long.
  void Truncate(std::size_t length) {
    if (length > length_) return;
    length_ = length;
    text_[length_] = '\0';
    overflowed_ = false;
  }
  void Clear() { Truncate(0); }
  std::size_t Length() const { return length_; }
  bool Fits() const { return !overflowed_; }
  const char* C_Str() const { return text_; }
  std::string_view View() const { return {text_, length_}; }

 private:
  char text_[Capacity] = {};
  std::size_t length_ = 0;
  bool overflowed_ = false;
};

// A path as the kernel writes one in mountinfo: a mount's point or root,
// under PATH_MAX (4,096 bytes with the terminating zero).
using Fixed_Path = Bounded_Path<4096>;

// A group's path from /proc/self/cgroup, and the group's folder: below the
// mount point, then any unnamed levels of a cgroup namespace, then the
// group's path, twice PATH_MAX. A folder that long is opened a component at
// a time (stack/memory_group/group_folder_linux.h); one that does not fit is
// not read.
using Group_Path = Bounded_Path<8192>;

}  // namespace stack
