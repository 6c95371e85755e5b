#include "console/integer_output.h"

#include <algorithm>
#include <cstdint>

#include "console/text_output.h"

namespace console {

std::string_view Set_Image_Width_Integer(Integer item, int width, char (&buffer)[Max_Image_Width]) {
  char* const end = buffer + Max_Image_Width;
  char* first = end;
  // The magnitude in unsigned arithmetic, so -2147483648 needs no special case.
  std::uint32_t magnitude =
      item < 0 ? 0u - static_cast<std::uint32_t>(item) : static_cast<std::uint32_t>(item);
  do {
    *--first = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (item < 0) *--first = '-';
  const int wanted = std::clamp(width, 0, Max_Image_Width);
  while (end - first < wanted) *--first = ' ';
  return {first, static_cast<std::size_t>(end - first)};
}

void Put(Text_File& file, Integer item, int width, int /*base*/) {
  char buffer[Max_Image_Width];
  // Lines are unbounded, so no field is ever refused or moved to a new line.
  Put(file, Set_Image_Width_Integer(item, width, buffer));
}

void Put(Integer item, int width, int base) { Put(*Current_Out, item, width, base); }

}  // namespace console
