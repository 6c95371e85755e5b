// Converting a loaded literal to an Integer.
#pragma once

#include "console/integer.h"
#include "console/loaded_literal.h"

namespace console {

enum class Scan_Status {
  Value,              // the literal converts, and nothing loaded is left over
  Conversion_Failed,  // not an integer literal, or its value lies outside Integer
  Left_Over,          // it converts, but loaded characters remain after it
};

struct Scan_Result {
  Scan_Status status;
  Integer value;  // meaningful for Scan_Status::Value
};

// Converts the literal: decimal with underscores, based (2#1010#, 8:17:),
// with an optional non-negative exponent (1E3, 16#F#E1) and sign. A failure
// anywhere in the conversion wins over characters left over. Examples:
// "16#FF#" -> 255; "2#102#" fails; "12E" and "16##" leave characters over.
Scan_Result Scan_Integer(const Loaded_Literal& literal);

}  // namespace console
