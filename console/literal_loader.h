// Taking the characters of one numeric literal from a text file, looking one
// character ahead: [sign] digits [# extended-digits [#]] [E [sign] [digits]],
// with '#' or ':' as the delimiter and single underscores between digits.
// Exactly the characters of the literal are consumed; the one character
// after them is pushed back for the next read.
#pragma once

#include "console/loaded_literal.h"
#include "console/text_file.h"

namespace console {

// Skips blanks, tabs and line terminators (and page terminators when the
// file is a regular file) and returns the first other character, consumed.
// Raises END_ERROR "a-textio:409" when input ends first, and DEVICE_ERROR
// "a-textio:778" when a read fails.
int Load_Skip(Text_File& file);

// Loads the literal that starts with `first`, the character Load_Skip
// returned. A read that fails raises DEVICE_ERROR "a-tigeau:101"; what was
// taken before it stays consumed.
Loaded_Literal Load_Integer(Text_File& file, int first);

}  // namespace console
