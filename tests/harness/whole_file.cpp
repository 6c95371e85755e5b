/*
 * Both functions work on a bare descriptor of their own, opened and closed within the call, and
 * loop because one read or write may move fewer bytes than asked.
 */
#include "tests/harness/whole_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>

namespace testing_support {

std::string Read_Whole_File(const std::string& path) {
  std::string text;
  const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return text;
  char block[4096];
  for (ssize_t count; (count = read(file, block, sizeof block)) > 0;) {
    text.append(block, static_cast<std::size_t>(count));
  }
  close(file);
  return text;
}

bool Write_Whole_File(const std::string& path, const std::string& text) {
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (file < 0) return false;
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t count = write(file, text.data() + written, text.size() - written);
    // An error or a count of zero leaves `written` short of the text's size, which the return
    // value reports.
    if (count <= 0) break;
    written += static_cast<std::size_t>(count);
  }
  close(file);
  return written == text.size();
}

}  // namespace testing_support
