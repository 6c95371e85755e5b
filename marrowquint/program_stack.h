// The program's stack: the process entry runs the program on a stack of a
// fixed size, whatever stack limit the process was started with, and the
// stack guard learns where that stack ends.
#pragma once

#include <cstddef>

inline constexpr std::size_t Program_Stack_Size = std::size_t{32} << 20;

// Runs body on the main thread with a stack of `size` bytes and returns what
// it returns.
int Run_On_Program_Stack(int (*body)(), std::size_t size);
