// Writing an Integer right-aligned in a decimal field.
#pragma once

#include <string_view>

#include "console/integer.h"
#include "console/text_file.h"

namespace console {

// The field width and base that integer output uses when given none.
extern int Default_Width;
extern int Default_Base;

// Room for the longest image, -2147483648, and any wider field up to this.
inline constexpr int Max_Image_Width = 64;

// Builds the image of item in base 10: blanks, then '-' for a negative item,
// then the digits without leading zeros; at least `width` characters.
// Returns the image, which lives in `buffer`. Example: (60, 11) gives
// "         60"; (-2147483648, 11) gives "-2147483648".
std::string_view Set_Image_Width_Integer(Integer item, int width, char (&buffer)[Max_Image_Width]);

// Writes item in a field of the given width with one block write; Col grows
// by the field's length. Only base 10 is ever asked for.
void Put(Text_File& file, Integer item, int width, int base);
void Put(Integer item, int width = Default_Width, int base = Default_Base);

}  // namespace console
