// Writing texts and line terminators. Output is unbuffered: every operation
// hands its bytes to the system before it returns, one write call each (more
// only when a non-blocking stream takes them in part).
#pragma once

#include <string_view>

#include "console/text_file.h"

namespace console {

// One block write of the bytes; none for an empty block. A write that does
// not complete raises DEVICE_ERROR "s-fileio:1083".
void Write_Buf(Text_File& file, std::string_view bytes);

// Writes the text byte for byte (an LF inside it is an ordinary character);
// Col grows by its length.
void Put(Text_File& file, std::string_view text);
void Put(std::string_view text);

// Writes the text and one LF; a text of up to 512 characters goes out with
// its LF in one write, a longer one in two. Col becomes 1.
void Put_Line(Text_File& file, std::string_view text);
void Put_Line(std::string_view text);

// Writes one LF with a single-character write; Col becomes 1. A failed write
// raises DEVICE_ERROR "a-textio:1194" and leaves Col as it was.
void New_Line(Text_File& file);
void New_Line();

}  // namespace console
