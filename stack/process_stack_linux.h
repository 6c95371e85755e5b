// The stack the process was started with, as the program stack where no
// mapping of the program stack's own can be had (the address space has no
// room, or the system refuses the calls that make one): the kernel grows it
// as far as the stack limit allows.
#pragma once

#include <cstddef>
#include <cstdint>

namespace stack {

// How far beyond `here` the kernel will grow the process's stack: as far as
// the stack limit, counted from the stack's origin, allows; at most `most`.
std::size_t Process_Stack_Room(std::uintptr_t here, std::size_t most);

// Runs body on the stack it was started with, to `room` beyond `here`, the
// stack guard set on it, and returns what body returns.
int Run_On_Process_Stack(int (*body)(), std::uintptr_t here, std::size_t room);

}  // namespace stack
