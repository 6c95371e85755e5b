// What the memory that the process may still take says of the program
// stack, on Linux: the memory group's answer (stack/memory_group/), less
// what the kernel needs beside the stack. Both program stacks, the mapping
// and the process's own, ask through this.
#pragma once

#include <cstddef>

#include "stack/memory_answer.h"

namespace stack {

// The answer for the stack, with `extra` bytes kept aside besides the
// kernel's own allowance and the stack's page tables. The group is looked
// for afresh when `first` (the first ask of a deep recursion: the process
// may have been moved to another group since the last).
Memory_Answer Stack_Memory(bool first, std::size_t extra);

}  // namespace stack
