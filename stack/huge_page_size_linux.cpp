/*
 * Turns the number in a kernel file into a size, 0 on failure.
 */
#include <fcntl.h>

#include <cstdint>

#include "stack/huge_page_size.h"
#include "stack/kernel_file.h"

namespace stack {

std::size_t Huge_Page_Size_In(const char* path) {
  char text[24];
  const First_Line line = Read_First_Line(AT_FDCWD, path, text, sizeof text);
  if (line.kind != First_Line::Read) return 0;
  const std::optional<std::uint64_t> size = Decimal(line.text);
  // 8 & 7 is 0, so 8 passes; 6 & 5 is 4, so 6 does not.
  if (!size || *size > SIZE_MAX || (*size & (*size - 1)) != 0) return 0;
  return static_cast<std::size_t>(*size);
}

}  // namespace stack
