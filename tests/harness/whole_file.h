// Files read or written whole through descriptors made close-on-exec, so
// that a program which another thread starts meanwhile inherits none of
// them: the runner's runs may be made from several threads at once.
#pragma once

#include <string>

namespace testing_support {

// The file's bytes; empty if it cannot be opened, and what came before a
// read that failed. Reads until the end, as a file under /proc needs.
std::string Read_Whole_File(const std::string& path);

// Makes or empties the file at `path` (mode 0666 less the umask) and
// writes `text` into it, in one write where the system takes it whole (as
// a control file of the kernel wants); false if it cannot be opened or a
// write fails.
bool Write_Whole_File(const std::string& path, const std::string& text);

}  // namespace testing_support
