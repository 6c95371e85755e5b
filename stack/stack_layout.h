// The sizes that more than one part of the program stack, or the program
// stack and the fault handler, must agree on. A size that one file alone
// uses lives in that file.
#pragma once

#include <cstddef>
#include <cstdint>

#ifndef MARROWQUINT_STACK_SIZE
#error "the build defines MARROWQUINT_STACK_SIZE, the size of the program stack"
#endif

namespace stack {

inline constexpr std::size_t KiB = 1024;

// The program stack. The build sets its size in one place, so that the
// Windows linker reserves the same size for the main thread.
inline constexpr std::size_t Program_Stack_Size = MARROWQUINT_STACK_SIZE;

// Room kept at the far end of the program stack for the error path: the
// clean-up, the report and the exit that follow a stack overflow caught by
// the stack guard. The guard raises when the recursion reaches it.
inline constexpr std::size_t Error_Path_Reserve = 256 * KiB;

// Where memory bounds the stack, what the stack guard commits beyond each
// limit with it: the frames of the error path, which runs from wherever
// the stack ends, are then the process's before the report needs them, and
// no other process of the group can take that memory first.
inline constexpr std::size_t Error_Path_Frames = 64 * KiB;

// How much of the program stack the stack guard commits at a time ahead of
// a deep recursion, where the platform can. The recursion reaches the first
// stretch from the origin before anything is committed ahead (or any memory
// limit looked at): every ordinary run stays within it, and takes only the
// pages it touches.
inline constexpr std::size_t Stack_Commit_Stretch = 512 * KiB;

// The far end of the first stretch of a stack that grows down from `top`
// (the stack guard's orientation, which turns a stack that grows up over).
constexpr std::uintptr_t First_Stretch_Low(std::uintptr_t top) {
  return top > Stack_Commit_Stretch ? top - Stack_Commit_Stretch : 0;
}

// The largest page of the targets (aarch64 and ppc64el kernels built with
// 64 KiB pages). Stretches are whole pages, and the fault handler's
// alternate stack keeps this much beyond it as an inaccessible guard.
inline constexpr std::size_t Largest_Page_Size = 64 * KiB;

// Several processes of one memory group may go deep at once, each seeing
// the same memory left: each commits at most what it sees divided by this,
// or by twice the number of processes it counts filling the group, itself
// among them, where that is more, before it asks again, so that together
// they leave the error paths their room (memory_policy.h).
inline constexpr std::size_t Memory_Share_Divisor = 8;

static_assert(Error_Path_Reserve < Program_Stack_Size / 8,
              "the error path's reserve must leave the recursion most of the program stack");
static_assert(Stack_Commit_Stretch % Largest_Page_Size == 0,
              "stretches are whole pages, up to the largest page size of the targets");

}  // namespace stack
