// Small files that the kernel writes (sysfs, procfs, cgroupfs), read the
// way the program must read them: nothing from the heap, no descriptor kept
// past the read (a closed standard stream's number is free again before any
// stream is used), and every call that a signal interrupts made again. The
// memory group reader (stack/memory_group/) and the huge page size
// (stack/huge_page_size_linux.cpp) read through this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace stack {

// `name` opened for reading, close-on-exec, with `flags` besides, relative
// to the folder whose descriptor is `at` (AT_FDCWD: the current folder, or
// an absolute name); -1 with errno set where it cannot be.
int Open_Kernel_File(int at, const char* name, int flags = 0);

// One read: the count, 0 at the end, -1 with errno set on an error.
long Read_Kernel_File(int descriptor, char* buffer, std::size_t size);

// The first line of a small file, read with one open, one read into the
// caller's buffer and one close: the kernel hands such a file over whole
// in one read.
struct First_Line {
  enum Kind {
    Read,     // `text` holds the line, without its newline
    Missing,  // there is no such file (ENOENT)
    Failed,   // it could not be opened or read (`error`), or its first
              // line does not fit the buffer (EOVERFLOW)
  };
  Kind kind = Failed;
  std::string_view text;  // in the caller's buffer
  int error = 0;
};
First_Line Read_First_Line(int at, const char* name, char* buffer, std::size_t size);

// A decimal number as the kernel writes one; nullopt for anything else
// ("max" among them), and for a number past 64 bits.
std::optional<std::uint64_t> Decimal(std::string_view text);

}  // namespace stack
