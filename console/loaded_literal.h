// What the literal loader took from the input, kept as a summary of each part
// instead of the characters themselves, so that a literal of any length is
// read in the same small memory and every one of its characters counts.
#pragma once

#include <cstdint>

namespace console {

// A run of digits with single underscores between them, and its value in a
// radix. Leading zeros carry no value; once the exact value has passed
// 4294967295 (or a digit was not below the radix) only that fact is kept.
struct Digit_Run {
  std::uint32_t value = 0;
  bool overflow = false;
  bool any_digit = false;
  bool ends_with_underscore = false;

  void Add_Digit(unsigned digit, unsigned radix) {
    any_digit = true;
    ends_with_underscore = false;
    if (digit >= radix) {
      overflow = true;
      return;
    }
    const std::uint64_t next = std::uint64_t{value} * radix + digit;
    if (next > UINT32_MAX) overflow = true;
    if (!overflow) value = static_cast<std::uint32_t>(next);
  }
  void Add_Underscore() { ends_with_underscore = true; }
};

struct Loaded_Literal {
  char sign = 0;           // '+', '-', or 0 when none was taken
  Digit_Run decimal;       // the digits before any delimiter
  char delimiter = 0;      // '#' or ':' when a based part was opened
  unsigned base = 10;      // the radix the based digits were read in
  Digit_Run based;         // the extended digits after the delimiter
  bool closed = false;     // the closing delimiter was taken
  char exponent_mark = 0;  // 'E' or 'e' when taken
  char exponent_sign = 0;  // '+', '-', or 0
  Digit_Run exponent;      // the exponent's digits
};

}  // namespace console
