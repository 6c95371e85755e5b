/*
 * Reads the first line of a kernel file and turns digits into a number. Read_First_Line opens and
 * reads through the two wrappers, which repeat a call that a signal interrupts. Its result points
 * into the caller's buffer, so that buffer must outlive it. Decimal takes such a line and touches
 * no file.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "stack/kernel_file.h"

namespace stack {

int Open_Kernel_File(int at, const char* name, int flags) {
  int descriptor;
  do {
    descriptor = openat(at, name, O_RDONLY | O_CLOEXEC | flags);
  } while (descriptor < 0 && errno == EINTR);
  return descriptor;
}

long Read_Kernel_File(int descriptor, char* buffer, std::size_t size) {
  ssize_t count;
  do {
    count = read(descriptor, buffer, size);
  } while (count < 0 && errno == EINTR);
  return count;
}

First_Line Read_First_Line(int at, const char* name, char* buffer, std::size_t size) {
  const int descriptor = Open_Kernel_File(at, name);
  if (descriptor < 0)
    return {errno == ENOENT ? First_Line::Missing : First_Line::Failed, {}, errno};
  const long count = Read_Kernel_File(descriptor, buffer, size);
  // Saved first, since close may change errno.
  const int error = errno;
  close(descriptor);
  if (count < 0) return {First_Line::Failed, {}, error};
  const auto length = static_cast<std::size_t>(count);
  const auto* newline = static_cast<const char*>(std::memchr(buffer, '\n', length));
  // Without a newline, a read that filled the buffer may have cut the line.
  if (newline == nullptr && length == size) return {First_Line::Failed, {}, EOVERFLOW};
  const std::size_t line = newline == nullptr ? length : static_cast<std::size_t>(newline - buffer);
  return {First_Line::Read, {buffer, line}, 0};
}

std::optional<std::uint64_t> Decimal(std::string_view text) {
  // The largest 64-bit value, 18446744073709551615, has 20 digits.
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t value = 0;
  for (const char character : text) {
    if (character < '0' || character > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(character - '0');
    // Tested before the multiplication, which could wrap: after 1844674407370955161 a digit 5
    // still fits, a 6 does not.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace stack
