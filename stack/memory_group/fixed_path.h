// A path in a fixed buffer, for code that may take nothing from the heap.
#pragma once

#include <cstddef>
#include <string_view>

namespace stack {

// A path no longer than the system opens (PATH_MAX with its terminating
// zero). One that would not fit is marked as such, opens nothing, and is
// read as "cannot know": a cut path could name another file.
class Fixed_Path {
 public:
  static constexpr std::size_t Capacity = 4096;

  Fixed_Path& operator+=(std::string_view part);
  // Drops the last component, down to no shorter than `shortest`; false
  // when there is none left to drop.
  bool Up(std::size_t shortest);
  // Back to its first `length` bytes, as it was when that long.
  void Truncate(std::size_t length);
  void Clear();
  std::size_t Length() const { return length_; }
  bool Fits() const { return fits_; }
  const char* C_Str() const { return text_; }
  std::string_view View() const { return {text_, length_}; }

 private:
  char text_[Capacity] = {};
  std::size_t length_ = 0;
  bool fits_ = true;
};

}  // namespace stack
