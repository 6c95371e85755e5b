// Writing an Integer right-aligned in a decimal field.
#pragma once

#include <string_view>

#include "console/integer.h"
#include "console/text_file.h"

namespace console {

// The field width and base that integer output uses when given none: 11,
// the length of the longest image (-2147483648), so that every Integer the
// program writes takes exactly 11 characters, and base 10. Nothing changes
// them.
inline constexpr int Default_Width = 11;
inline constexpr int Default_Base = 10;

// The widest field the image buffer holds.
inline constexpr int Max_Image_Width = 64;

// Builds the image of item in base 10: blanks, then '-' for a negative item,
// then the digits without leading zeros. Blanks pad it on the left to
// `width` characters, or to Max_Image_Width when `width` is larger; an
// image longer than the width (never one of width 11) is not cut. Returns
// the image, which lives in `buffer`. Example: (60, 11) gives
// "         60"; (-2147483648, 11) gives "-2147483648".
std::string_view Set_Image_Width_Integer(Integer item, int width, char (&buffer)[Max_Image_Width]);

// Writes item in a field of the given width with one block write; Col grows
// by the field's length. The base must be 10, the only one the program
// writes in (Default_Base).
void Put(Text_File& file, Integer item, int width, int base);
void Put(Integer item, int width = Default_Width, int base = Default_Base);

}  // namespace console
