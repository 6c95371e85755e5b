#include "console/integer_scan.h"

#include <cstdint>

namespace console {

namespace {

// How far the scan got: the value so far, in which base, the overflow mark
// (which fails the conversion once the rest has been scanned), and whether
// the scan stopped short of the last loaded character.
struct Scan_State {
  std::uint32_t value;
  unsigned base = 10;
  bool overflow;
  bool stopped_early = false;
};

constexpr Scan_Result Failed{Scan_Status::Conversion_Failed, 0};

// An underscore must be followed by a digit; a run that ends with one fails.
bool Scan_Underscore(const Digit_Run& run) { return !run.ends_with_underscore; }

// The part after a delimiter. Returns false when the conversion fails.
bool Scan_Based_Part(const Loaded_Literal& literal, Scan_State& state) {
  if (!literal.based.any_digit && !literal.closed) {
    // The delimiter is the last character loaded: it is left over, unscanned.
    state.stopped_early = true;
    return true;
  }
  if (!Is_Valid_Base(literal.decimal)) state.overflow = true;
  if (!literal.based.any_digit) {
    // Two delimiters in a row: not a based literal after all. The value stays
    // decimal and the scan stops on the first delimiter.
    state.stopped_early = true;
    return true;
  }
  if (!Scan_Underscore(literal.based) || !literal.closed) return false;
  state.overflow = state.overflow || literal.based.Overflowed();
  state.value = literal.based.value;
  state.base = literal.base;
  return true;
}

// What follows an 'E' or 'e'.
enum class Exponent_State {
  Absent,     // no exponent: the scan stops on the 'E', which is left over
  Malformed,  // an underscore not followed by a digit: the conversion fails
  Present,    // a non-negative exponent, in Exponent::value
  Huge,       // too large to matter: any non-zero value overflows
};

struct Exponent {
  Exponent_State state = Exponent_State::Absent;
  std::uint32_t value = 0;
};

// The exponent after 'E' or 'e'. An integer takes no negative exponent, and
// an 'E' (or "E+") with no digits after it is no exponent.
Exponent Scan_Exponent(const Loaded_Literal& literal) {
  const Digit_Run& digits = literal.exponent;
  if (literal.exponent_sign == '-' || !digits.any_digit) return {Exponent_State::Absent};
  if (!Scan_Underscore(digits)) return {Exponent_State::Malformed};
  if (digits.Overflowed()) return {Exponent_State::Huge};
  return {Exponent_State::Present, digits.value};
}

// Multiplies the value by the base once for each unit of the exponent.
// Returns false when the product would pass 4294967295.
bool Scale(Scan_State& state, const Exponent& exponent) {
  if (state.value == 0) return true;
  if (exponent.state == Exponent_State::Huge) return false;
  if (exponent.state != Exponent_State::Present) return true;
  std::uint64_t scaled = state.value;
  for (std::uint32_t step = 0; step < exponent.value; ++step) {
    scaled *= state.base;
    if (scaled > UINT32_MAX) return false;
  }
  state.value = static_cast<std::uint32_t>(scaled);
  return true;
}

// Applies the sign and checks the range of Integer.
bool Apply_Sign(char sign, std::uint32_t magnitude, Integer& result) {
  constexpr std::uint32_t Largest = INT32_MAX;
  if (sign == '-') {
    if (magnitude > Largest + 1u) return false;
    result = static_cast<Integer>(0u - magnitude);
    return true;
  }
  if (magnitude > Largest) return false;
  result = static_cast<Integer>(magnitude);
  return true;
}

}  // namespace

Scan_Result Scan_Integer(const Loaded_Literal& literal) {
  // Nothing loaded, or a sign alone: a literal needs a digit, also after
  // its sign.
  if (!literal.decimal.any_digit) return Failed;
  if (!Scan_Underscore(literal.decimal)) return Failed;
  Scan_State state{literal.decimal.value, 10, literal.decimal.Overflowed()};
  if (literal.delimiter != 0 && !Scan_Based_Part(literal, state)) return Failed;

  Exponent exponent;
  if (!state.stopped_early && literal.exponent_mark != 0) {
    exponent = Scan_Exponent(literal);
    if (exponent.state == Exponent_State::Malformed) return Failed;
    if (exponent.state == Exponent_State::Absent) state.stopped_early = true;
  }
  if (!Scale(state, exponent) || state.overflow) return Failed;

  Integer value = 0;
  if (!Apply_Sign(literal.sign, state.value, value)) return Failed;
  if (state.stopped_early) return {Scan_Status::Left_Over, value};
  return {Scan_Status::Value, value};
}

}  // namespace console
