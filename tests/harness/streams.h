// In-memory streams for the text layer's tests: input from a string, output
// recorded write call by write call, and streams whose reads or writes fail.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace testing_support {

// A read-only stream over a copy of text.
std::FILE* Input_Stream(const std::string& text);

// A stream that yields the characters of text, then a read error.
std::FILE* Failing_Input_Stream(const std::string& text);

// A stream that records each write call it receives.
struct Recorded_Output {
  std::vector<std::string> writes;
  bool fail = false;  // when set, every write fails
  std::string Bytes() const;
};
std::FILE* Output_Stream(Recorded_Output& record);

// Reads what is left of a stream.
std::string Rest_Of(std::FILE* stream);

}  // namespace testing_support
