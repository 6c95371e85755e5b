// The kernel's page size, and ranges rounded to it, for the program stack's
// Linux files.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace stack {

inline std::size_t Page_Size() { return static_cast<std::size_t>(getpagesize()); }

inline std::size_t Round_Up(std::size_t size, std::size_t unit) {
  return (size + unit - 1) / unit * unit;
}

// The whole pages in [low, high): what the kernel can give back of it.
struct Whole_Pages {
  std::uintptr_t low, high;
  Whole_Pages(std::uintptr_t from, std::uintptr_t to)
      : low(Round_Up(from, Page_Size())), high(to / Page_Size() * Page_Size()) {}
  bool Empty() const { return high <= low; }
  void* Start() const { return reinterpret_cast<void*>(low); }
  std::size_t Size() const { return high - low; }
};

}  // namespace stack
