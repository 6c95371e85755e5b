// The size of the kernel's transparent huge pages: what one entry of the
// page table's middle level maps, which differs by processor and page size
// (2 MiB with 4 KiB pages on most, 1 MiB on s390x, 512 MiB with 64 KiB
// pages on aarch64, 2 or 16 MiB with them on ppc64el).
#pragma once

#include <cstddef>

namespace stack {

// Where the kernel tells it, if it has transparent huge pages at all.
inline constexpr const char* Huge_Page_Size_File =
    "/sys/kernel/mm/transparent_hugepage/hpage_pmd_size";

// The huge page size that the file at `path` tells, in bytes; 0, no huge
// pages, when it cannot be read or tells anything but a power of two.
// Reads it with one open, read and close (stack/kernel_file.h), and takes
// nothing from the heap.
std::size_t Huge_Page_Size_In(const char* path);

}  // namespace stack
