// The program's stack: the process entry runs the program on a stack of
// stack::Program_Stack_Size where the system gives that much, and tells the
// stack guard where that stack ends.
#pragma once

#include <cstddef>

namespace stack {

// Runs body on the main thread with up to `size` bytes of stack, the stack
// guard set on them, and returns what body returns.
//   Linux: a mapping of its own with a guard beyond its far end (below
//   it, or above it where the stack grows up). When the address
//   space has no room for `size` (or the system refuses the mapping),
//   whichever reaches deeper of the largest half, quarter, ... down to
//   1 MiB that fits, and the process's own stack as far as the stack limit
//   lets the kernel grow it. The recursion then reaches less deep; it still
//   ends in STORAGE_ERROR. Either way the stack is not committed beyond
//   what the memory the process may still take can back (a memory control
//   group's limit), and what a deep recursion committed is given back once
//   it returns.
//   Windows: the stack the thread was started with (the executable reserves
//   the program stack's size for it), guarded so that body uses at most
//   `size` bytes below the caller.
int Run_On_Program_Stack(int (*body)(), std::size_t size);

}  // namespace stack
