/*
 * Appends to and shortens a zero-terminated path in place; a part that does not fit is left out
 * whole, and later ones are refused until Truncate or Clear.
 */
#include "stack/memory_group/fixed_path.h"

#include <cstring>

namespace stack {

Fixed_Path& Fixed_Path::operator+=(std::string_view part) {
  // The `>=` keeps a byte for the terminating zero.
  if (!fits_ || part.size() >= Capacity - length_) {
    fits_ = false;
    return *this;
  }
  std::memcpy(text_ + length_, part.data(), part.size());
  length_ += part.size();
  text_[length_] = '\0';
  return *this;
}

// With `shortest` 2, "/a/b" becomes "/a", and a second call returns false.
bool Fixed_Path::Up(std::size_t shortest) {
  std::size_t slash = length_;
  while (slash > shortest && text_[slash - 1] != '/') --slash;
  if (slash <= shortest) return false;
  length_ = slash - 1;
  text_[length_] = '\0';
  return true;
}

void Fixed_Path::Truncate(std::size_t length) {
  if (length > length_) return;
  length_ = length;
  text_[length_] = '\0';
  fits_ = true;
}

void Fixed_Path::Clear() { Truncate(0); }

}  // namespace stack
