#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "stack/huge_page_size.h"

namespace stack {

namespace {

// The decimal number that fills `text` up to an optional line end; 0 for
// anything else, or a number too large for a size.
std::size_t Decimal_Size(const char* text, std::size_t length) {
  if (length > 0 && text[length - 1] == '\n') --length;
  if (length == 0 || length > 19) return 0;
  std::size_t value = 0;
  for (std::size_t index = 0; index < length; ++index) {
    if (text[index] < '0' || text[index] > '9') return 0;
    const std::uint64_t next = std::uint64_t{value} * 10 + (text[index] - '0');
    if (next > SIZE_MAX) return 0;
    value = static_cast<std::size_t>(next);
  }
  return value;
}

}  // namespace

std::size_t Huge_Page_Size_In(const char* path) {
  int descriptor;
  do {
    descriptor = open(path, O_RDONLY | O_CLOEXEC);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) return 0;
  char text[24];
  ssize_t count;
  do {
    count = read(descriptor, text, sizeof text);
  } while (count < 0 && errno == EINTR);
  close(descriptor);
  if (count <= 0 || static_cast<std::size_t>(count) == sizeof text) return 0;
  const std::size_t size = Decimal_Size(text, static_cast<std::size_t>(count));
  return (size & (size - 1)) == 0 ? size : 0;
}

}  // namespace stack
