/*
 * Composes messages in place in the occurrence's fixed buffer: each piece goes in at Msg_Length
 * and moves it on, and what does not fit is dropped.
 */
#include "errors/occurrence.h"

#include <algorithm>

namespace errors {

namespace {

// Appends as much of text as fits in the 200-character message.
void Append(Exception_Occurrence& occurrence, std::string_view text) {
  const auto room = static_cast<std::size_t>(Max_Message_Length - occurrence.Msg_Length);
  const std::size_t count = std::min(room, text.size());
  std::copy_n(text.data(), count, occurrence.Msg + occurrence.Msg_Length);
  occurrence.Msg_Length += static_cast<int>(count);
}

// Appends ":LINE" only when the colon and every digit fit.
void Append_Line(Exception_Occurrence& occurrence, int line) {
  char digits[10];
  int count = 0;
  // Digits come out lowest first, so they fill the buffer from its end; ten places hold any
  // positive int.
  for (unsigned rest = static_cast<unsigned>(line); rest != 0; rest /= 10) {
    digits[sizeof digits - 1 - count++] = static_cast<char>('0' + rest % 10);
  }
  // A cut number would name another line: after 197 characters ":44" just fits, after 198 it is
  // left out whole.
  if (occurrence.Msg_Length + 1 + count > Max_Message_Length) return;
  Append(occurrence, ":");
  Append(occurrence, {digits + sizeof digits - count, static_cast<std::size_t>(count)});
}

}  // namespace

void Set_Exception_Msg(Exception_Occurrence& occurrence, Exception_Id id, std::string_view text) {
  occurrence.Id = id;
  occurrence.Msg_Length = 0;
  Append(occurrence, text);
}

void Set_Exception_C_Msg(Exception_Occurrence& occurrence, Exception_Id id, std::string_view file,
                         int line, const char* check_text) {
  Set_Exception_Msg(occurrence, id, file);
  if (line > 0) Append_Line(occurrence, line);
  // Leaves room for the space and at least one character after it.
  if (check_text != nullptr && occurrence.Msg_Length <= Max_Message_Length - 2) {
    Append(occurrence, " ");
    Append(occurrence, check_text);
  }
}

}  // namespace errors
