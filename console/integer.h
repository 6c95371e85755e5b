// The integer types the program reads, writes and computes with.
#pragma once

#include <cstdint>

// 32-bit signed two's-complement.
using Integer = std::int32_t;
// The non-negative range of Integer; a value becomes a Natural only through a
// range check.
using Natural = std::int32_t;
