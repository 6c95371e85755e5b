// The program's own Get, with whatever it raises caught and described in
// the reference model's terms, so the fuzz targets can compare the two.
#pragma once

#include "console/integer_input.h"
#include "console/text_file.h"
#include "errors/raise.h"
#include "reference_get.h"

namespace fuzz {

inline reference::Outcome Production_Get(console::Text_File& file) {
  return errors::Handle(
      errors::Any_Kind,
      [&] {
        return reference::Outcome{true, console::Get(file), "", ""};
      },
      [](const errors::Exception_Occurrence& occurrence) {
        return reference::Outcome{false, 0, occurrence.Id->Full_Name,
                                  std::string(occurrence.Message())};
      });
}

// An input text file on a stream that is not one of the process's own.
inline console::Text_File Input_File(std::FILE* stream, bool regular_file) {
  console::Text_File file;
  file.stream = stream;
  file.Mode = console::File_Mode::In_File;
  file.Is_Regular_File = regular_file;
  return file;
}

}  // namespace fuzz
