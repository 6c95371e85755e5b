// Lines read through the fixed buffer: only a clean end of the text gives a
// last line without its newline; a read error or a line too long for the
// buffer ends the reading with failure, nothing half-read taken as a line.
#include "stack/memory_group/line_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Text handed out a few bytes at a time, failing once `fail_at` bytes are
// read.
class Memory_Text final : public stack::Text_Source {
 public:
  Memory_Text(std::string text, std::size_t fail_at) : text_(std::move(text)), fail_at_(fail_at) {}
  long Read(char* buffer, std::size_t size) override {
    if (read_ >= fail_at_) return -1;
    const std::size_t count =
        std::min({size, std::size_t{7}, text_.size() - read_, fail_at_ - read_});
    std::memcpy(buffer, text_.data() + read_, count);
    read_ += count;
    return static_cast<long>(count);
  }
  bool Rewind() override { return false; }

 private:
  std::string text_;
  std::size_t fail_at_;
  std::size_t read_ = 0;
};

struct Case {
  std::string text;
  std::size_t fail_at;
  std::vector<std::string> lines;
  bool failed;
};

TEST(Line_Reader_Test, OnlyACleanEndGivesAnUnfinishedLastLine) {
  const std::string too_long(stack::Line_Reader::Longest_Line, 'x');
  const Case cases[] = {
      {"one\n\ntwo\nlast", SIZE_MAX, {"one", "", "two", "last"}, false},
      {"one\ntwo\n", SIZE_MAX, {"one", "two"}, false},
      {"one\ntwo\nthree", 10, {"one", "two"}, true},
      {"one\ntwo\n", 8, {"one", "two"}, true},
      {"one\n" + too_long + "\nthree\n", SIZE_MAX, {"one"}, true},
      {"one\n" + too_long.substr(1) + "\nthree\n",
       SIZE_MAX,
       {"one", too_long.substr(1), "three"},
       false},
  };
  for (const Case& test : cases) {
    Memory_Text text(test.text, test.fail_at);
    stack::Line_Reader reader(text);
    std::vector<std::string> lines;
    for (std::string_view line; reader.Next(line);) lines.emplace_back(line);
    EXPECT_EQ(lines, test.lines) << test.text.substr(0, 40);
    EXPECT_EQ(reader.Failed(), test.failed) << test.text.substr(0, 40);
  }
}

}  // namespace
