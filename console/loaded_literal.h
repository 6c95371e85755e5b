// What the literal loader took from the input, kept as a summary of each part
// instead of the characters themselves, so that a literal of any length is
// read in the same small memory and every one of its characters counts.
#pragma once

#include <cstdint>

namespace console {

// A run of digits with single underscores between them, and its value in a
// radix. Leading zeros carry no value. Once the exact value has passed
// 4294967295, or a digit was not below the radix, the value no longer
// matters and only that fact is kept.
struct Digit_Run {
  std::uint32_t value = 0;
  bool too_large = false;          // the exact value passed 4294967295
  bool digit_beyond_base = false;  // a digit was not below the radix
  bool any_digit = false;
  bool ends_with_underscore = false;

  // Either of the two marks that make a conversion fail once the whole
  // literal has been scanned.
  bool Overflowed() const { return too_large || digit_beyond_base; }

  void Add_Digit(unsigned digit, unsigned radix) {
    any_digit = true;
    ends_with_underscore = false;
    if (digit >= radix) {
      digit_beyond_base = true;
      return;
    }
    if (Overflowed()) return;
    const std::uint64_t next = std::uint64_t{value} * radix + digit;
    if (next > UINT32_MAX) {
      too_large = true;
      return;
    }
    value = static_cast<std::uint32_t>(next);
  }
  void Add_Underscore() { ends_with_underscore = true; }
};

// A based literal's base is its decimal part, from 2 to 16.
inline bool Is_Valid_Base(const Digit_Run& decimal) {
  return !decimal.Overflowed() && decimal.value >= 2 && decimal.value <= 16;
}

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
