// A second, deliberately plain reading of an Integer literal, kept apart from
// the program's own reader so the two can be compared on arbitrary input.
// It loads the whole literal into a string (of any length), then converts
// the string position by position. Nothing here is shared with console/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace reference {

// An input stream over bytes, with one character of push-back. A read at
// `fail_at` fails once (as a device read error would); after it, reading
// goes on from the same place.
class Input {
 public:
  static constexpr int End_Of_Input = -1;
  static constexpr int Read_Failure = -2;
  static constexpr std::size_t Never = SIZE_MAX;

  explicit Input(std::string_view bytes, std::size_t fail_at = Never)
      : bytes_(bytes), fail_at_(fail_at) {}

  int Getc();
  void Ungetc(int character);

  // Characters taken from the input and not pushed back.
  std::size_t Consumed() const { return position_ - (pushed_back_ >= 0 ? 1 : 0); }
  // What a reader would see from here on: the pushed-back character (if
  // any), then the bytes not yet read.
  std::string Rest() const;

 private:
  std::string_view bytes_;
  std::size_t fail_at_;
  std::size_t position_ = 0;
  int pushed_back_ = -1;
  bool failed_ = false;
};

struct Outcome {
  bool ok = false;
  std::int32_t value = 0;
  std::string kind;     // the full name of the error kind when not ok
  std::string message;  // its message

  friend bool operator==(const Outcome&, const Outcome&) = default;
};

// Reads one Integer literal; `regular_file` says whether a page terminator
// counts as white space before the literal.
Outcome Get(Input& input, bool regular_file);

}  // namespace reference
