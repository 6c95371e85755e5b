// Every size of the program's stacks, said once. The program runs on a
// stack of its own (the program stack); the stack guard stops a recursion
// that would run off its end while the error path still has room; a fault
// is handled on a stack of the fault handler's own.
#pragma once

#include <cstddef>

#ifndef MARROWQUINT_STACK_SIZE
#error "the build defines MARROWQUINT_STACK_SIZE, the size of the program stack"
#endif

namespace errors {

inline constexpr std::size_t KiB = 1024;

// The program stack. The build sets its size in one place, so that the
// Windows linker reserves the same size for the main thread.
inline constexpr std::size_t Program_Stack_Size = MARROWQUINT_STACK_SIZE;

// Room kept at the bottom of the program stack for the error path: the
// clean-up, the report and the exit that follow a stack overflow caught by
// the stack guard.
inline constexpr std::size_t Error_Path_Reserve = 256 * KiB;

// How much of the program stack the stack guard commits at a time ahead of
// a deep recursion, where the platform can. The recursion reaches the first
// stretch below the top before anything is committed ahead (or any memory
// limit looked at), so that an ordinary run, which stays there, takes only
// the pages it touches. Where the stack has small pages, a deep recursion
// overshoots by less than a stretch; where it has huge pages, committing a
// stretch commits the whole huge page that holds it, so the recursion may
// have up to a huge page committed that it never reaches.
inline constexpr std::size_t Stack_Commit_Stretch = 512 * KiB;

// The inaccessible span directly below the program stack (rounded up to
// whole pages). A fault there, or in the reserve above it, is a recursion
// that ran past the stack guard: a stack overflow.
inline constexpr std::size_t Stack_Guard_Size = 64 * KiB;

// The fault handler's own stack: the alternate signal stack on POSIX, the
// error path's fiber on Windows. The error path runs on it after a fault.
inline constexpr std::size_t Fault_Handler_Stack_Size = 256 * KiB;

// The largest page of the targets (aarch64 kernels built with 64 KiB
// pages): the alternate signal stack keeps one page of its own below it as
// an inaccessible guard.
inline constexpr std::size_t Largest_Page_Size = 64 * KiB;

// Linux only: the smallest program stack worth switching to when the
// address space has no room for the full size; and the top of the program
// stack that keeps small pages, where every ordinary run stays (a range of
// 100,000 takes 1.6 MB), while huge pages serve the deep recursion below.
inline constexpr std::size_t Smallest_Program_Stack = 1024 * KiB;
inline constexpr std::size_t Small_Page_Top = 2048 * KiB;

// Linux only: what is kept aside when the stack is bounded by the memory
// the process may still take: besides the error path, which runs within the
// bound, the kernel's own memory for the stack's page tables and for the
// report's writes. And, where the top of the stack the process was started
// with cannot be found (no program file name among the start-up values),
// how far above the stack pointer it is taken to lie: the stack limit is
// counted from there.
inline constexpr std::size_t Memory_Slack = 256 * KiB;
inline constexpr std::size_t Process_Stack_Margin = 64 * KiB;

// Windows only: the room that Windows keeps below a stack overflow for the
// exception handler, and the span at the bottom of the main thread's
// reservation that the program leaves to Windows (its guard pages and that
// room).
inline constexpr std::size_t Windows_Fault_Stack_Guarantee = 64 * KiB;
inline constexpr std::size_t Windows_Stack_Guard_Area = 128 * KiB;

static_assert(Error_Path_Reserve + Stack_Guard_Size < Program_Stack_Size / 4,
              "the error path's reserve must leave the recursion most of the program stack");
static_assert(Smallest_Program_Stack > 2 * Error_Path_Reserve,
              "the smallest program stack must leave the recursion room beside the reserve");
static_assert(Stack_Commit_Stretch % (64 * KiB) == 0,
              "stretches are whole pages, up to the largest page size of the targets");
static_assert(Windows_Stack_Guard_Area > Windows_Fault_Stack_Guarantee,
              "the area left to Windows must hold its guarantee and its guard pages");
static_assert(Windows_Stack_Guard_Area + Error_Path_Reserve < Program_Stack_Size / 4,
              "Windows' area and the reserve must leave the recursion most of the stack");

}  // namespace errors
