#include "stack/memory_group/line_reader.h"

#include <cstring>

namespace stack {

namespace {

// Static, so that a reader takes no room on the stack it measures.
char line_buffer[Line_Reader::Longest_Line];

}  // namespace

bool Line_Reader::Next(std::string_view& line) {
  for (;;) {
    if (failed_) return false;
    const char* begin = line_buffer + start_;
    const auto* newline = static_cast<const char*>(std::memchr(begin, '\n', end_ - start_));
    if (newline != nullptr) {
      const auto length = static_cast<std::size_t>(newline - begin);
      start_ += length + 1;
      line = {begin, length};
      return true;
    }
    if (ended_) {
      if (start_ == end_) return false;
      line = {begin, end_ - start_};
      start_ = end_;
      return true;
    }
    Fill();
  }
}

// Moves what is left to the front and reads more. A buffer full without a
// newline holds a line too long for it.
void Line_Reader::Fill() {
  std::memmove(line_buffer, line_buffer + start_, end_ - start_);
  end_ -= start_;
  start_ = 0;
  const long count =
      end_ == sizeof line_buffer ? -1 : source_.Read(line_buffer + end_, sizeof line_buffer - end_);
  if (count < 0) {
    failed_ = true;
  } else if (count == 0) {
    ended_ = true;
  } else {
    end_ += static_cast<std::size_t>(count);
  }
}

}  // namespace stack
