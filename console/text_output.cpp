/*
 * Sends texts and line terminators to a file's platform stream and keeps Col in step with them. A
 * failed write raises before Col is touched, and the overloads without a file need Current_Out to
 * be set.
 */
#include "console/text_output.h"

#include <algorithm>

#include "console/platform_stream.h"
#include "errors/raise.h"

namespace console {

namespace {
constexpr std::size_t Line_Block = 512;
}  // namespace

void Write_Buf(Text_File& file, std::string_view bytes) {
  if (bytes.empty()) return;
  if (!Platform_Write(file.stream, bytes.data(), bytes.size())) {
    errors::Raise_Exception(&errors::Device_Error, "s-fileio:1083");
  }
}

void Put(Text_File& file, std::string_view text) {
  Write_Buf(file, text);
  file.Col += text.size();
}

void Put(std::string_view text) { Put(*Current_Out, text); }

void Put_Line(Text_File& file, std::string_view text) {
  // For 700 characters, the first 188 go out alone and the last 512 share a write with the LF.
  // What remains always fits the array.
  if (text.size() > Line_Block) {
    Write_Buf(file, text.substr(0, text.size() - Line_Block));
    text.remove_prefix(text.size() - Line_Block);
  }
  char line[Line_Block + 1];
  std::copy(text.begin(), text.end(), line);
  line[text.size()] = '\n';
  Write_Buf(file, {line, text.size() + 1});
  file.Col = 1;
}

void Put_Line(std::string_view text) { Put_Line(*Current_Out, text); }

void New_Line(Text_File& file) {
  if (!Platform_Putc(file.stream, '\n')) {
    errors::Raise_Exception(&errors::Device_Error, "a-textio:1194");
  }
  file.Col = 1;
}

void New_Line() { New_Line(*Current_Out); }

}  // namespace console
