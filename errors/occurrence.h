// An error occurrence: the kind that was raised and its message, cut to
// 200 characters. Composing a message never allocates and never fails.
#pragma once

#include <string_view>

#include "errors/exception_data.h"

namespace errors {

inline constexpr int Max_Message_Length = 200;

struct Exception_Occurrence {
  Exception_Id Id = nullptr;
  int Msg_Length = 0;  // characters of Msg that count, 0 .. 200
  char Msg[Max_Message_Length] = {};

  std::string_view Message() const { return {Msg, static_cast<std::size_t>(Msg_Length)}; }
};

// Sets the kind and the first 200 characters of text as the message.
void Set_Exception_Msg(Exception_Occurrence& occurrence, Exception_Id id, std::string_view text);

// Sets the kind and a check-failure message "FILE:LINE CHECK": the file name
// up to 200 characters; ":LINE" only when line > 0 and all its digits fit;
// " CHECK" (cut at 200) only when check_text is given and at most 198
// characters are used so far. Example: ("marrowquint", 44, "range check
// failed") gives "marrowquint:44 range check failed".
void Set_Exception_C_Msg(Exception_Occurrence& occurrence, Exception_Id id, std::string_view file,
                         int line, const char* check_text);

}  // namespace errors
