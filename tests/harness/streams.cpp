/*
 * Builds stdio streams with fopencookie, so that code taking a FILE* can run against strings in
 * memory. An input stream owns a heap cookie with its own copy of the text, which closing the
 * stream deletes. An output stream only borrows the caller's record, which must outlive it.
 */
#include "tests/harness/streams.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace testing_support {

namespace {

struct Input_Cookie {
  std::string text;
  std::size_t position = 0;
  bool fail_at_end = false;
};

ssize_t Read_Input(void* cookie, char* buffer, std::size_t size) {
  auto& input = *static_cast<Input_Cookie*>(cookie);
  // The error comes only once the text is used up. Without fail_at_end the count below is then 0,
  // which stdio takes as end of file.
  if (input.position == input.text.size() && input.fail_at_end) {
    errno = EIO;
    return -1;
  }
  const std::size_t count = std::min(size, input.text.size() - input.position);
  std::memcpy(buffer, input.text.data() + input.position, count);
  input.position += count;
  return static_cast<ssize_t>(count);
}

int Close_Input(void* cookie) {
  delete static_cast<Input_Cookie*>(cookie);
  return 0;
}

std::FILE* Open_Input(const std::string& text, bool fail_at_end) {
  cookie_io_functions_t functions{};
  functions.read = Read_Input;
  functions.close = Close_Input;
  return fopencookie(new Input_Cookie{text, 0, fail_at_end}, "r", functions);
}

ssize_t Write_Output(void* cookie, const char* buffer, std::size_t size) {
  auto& record = *static_cast<Recorded_Output*>(cookie);
  if (record.fail) {
    // A cookie stream signals a failed write by writing nothing.
    errno = ENOSPC;
    return 0;
  }
  // Bytes still in stdio's buffer are not here yet: they arrive with a flush or the close.
  record.writes.emplace_back(buffer, size);
  return static_cast<ssize_t>(size);
}

}  // namespace

std::FILE* Input_Stream(const std::string& text) { return Open_Input(text, false); }

std::FILE* Failing_Input_Stream(const std::string& text) { return Open_Input(text, true); }

std::string Recorded_Output::Bytes() const {
  std::string bytes;
  for (const std::string& write : writes) bytes += write;
  return bytes;
}

std::FILE* Output_Stream(Recorded_Output& record) {
  cookie_io_functions_t functions{};
  functions.write = Write_Output;
  return fopencookie(&record, "w", functions);
}

std::string Rest_Of(std::FILE* stream) {
  std::string rest;
  // An int keeps EOF apart from the byte 0xFF. A read error ends the loop too, so only ferror
  // tells the two ends apart.
  for (int character; (character = std::getc(stream)) != EOF;) rest += static_cast<char>(character);
  return rest;
}

}  // namespace testing_support
