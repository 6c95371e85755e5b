// Reading an Integer written as a numeric literal, in free format.
#pragma once

#include "console/integer.h"
#include "console/text_file.h"

namespace console {

// Skips blanks and line terminators, loads one literal and converts it.
// The character after the literal stays in the input; what a failed read
// took stays consumed. Raises:
//   END_ERROR "a-textio:409"    input ends before a literal;
//   DATA_ERROR "a-tiinio:89 instantiated at a-inteio:18"
//                               no integer literal, or outside Integer;
//   DATA_ERROR "a-tigeau:59"    loaded characters left over after it;
//   DEVICE_ERROR "a-textio:778" or "a-tigeau:101"   a read fails.
// Example: "  16#FF#\n" gives 255 and leaves "\n" unread.
Integer Get(Text_File& file);
Integer Get();

}  // namespace console
