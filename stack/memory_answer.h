// What the memory that the process may still take says, as the memory group
// reader finds it and as the stack guard takes it: so many bytes, nothing
// limits it, or it cannot be known.
#pragma once

#include <cstdint>

namespace stack {

struct Memory_Answer {
  enum Kind {
    Bytes,        // `bytes` more can be taken before the tightest group read is full
    No_Limit,     // everything that could limit the process was read, and nothing does
    Cannot_Know,  // nothing that was read shows a limit, and something was not read
  };
  Kind kind = Cannot_Know;
  std::uint64_t bytes = 0;
  // For Bytes: a group that might limit the process more could not be read.
  // The bytes bound the process all the same, but no more than the next
  // reading shows them to be whole.
  bool partial = false;
};

}  // namespace stack
