// How much more memory the process may take before its memory control
// group, or a group above it, is full, as a container's runtime sizes itself
// to its group: the memory controller's group is found from
// /proc/self/cgroup and /proc/self/mountinfo (cgroup v1 or v2), and each
// group from it up to the top that the process can see gives its limit
// (v1 memory.limit_in_bytes, v2 memory.max) less its usage (v1
// memory.usage_in_bytes, v2 memory.current). The tightest group counts; a
// group without a limit ("max"), or with one no smaller than the machine's
// memory, limits nothing.
//
// Each file is opened, read and closed in turn, so no descriptor outlives
// its read (a closed standard stream's number is free again before any
// stream is used), and nothing is taken from the heap.
#pragma once

#include <cstdint>
#include <optional>

// The bytes the process may still take; nullopt when no group limits it,
// or when nothing can be read (no descriptor free, no /proc, no cgroup file
// system). `root` stands for "/" in every path read: "" for the system, a
// made-up tree for a test.
std::optional<std::uint64_t> Memory_Headroom(const char* root = "");
