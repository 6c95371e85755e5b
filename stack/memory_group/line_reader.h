// Text read a line at a time through a fixed buffer, from a file or, for
// the fuzzer, from memory.
#pragma once

#include <cstddef>
#include <string_view>

namespace stack {

// Where text comes from.
class Text_Source {
 public:
  // Reads up to `size` bytes: the count, 0 at the end, or -1 on an error.
  virtual long Read(char* buffer, std::size_t size) = 0;
  // Back to the start of the text, for a reader that goes through it again;
  // false where it cannot.
  virtual bool Rewind() = 0;

 protected:
  ~Text_Source() = default;
};

// Lines of a source, read through one buffer for the whole program: one
// reader at a time.
class Line_Reader {
 public:
  // Longer than any line of the texts read here that the kernel writes
  // but the most contrived. A line of mountinfo holds two paths (the
  // mount's root and its point), each up to 4,095 bytes and written with
  // every blank, tab, newline and backslash as four (\040): 32 KiB for the
  // two; then the mount's source and the options, short for any mount but
  // one made to be long. A longer line makes the text unreadable (Failed),
  // never cut. The buffer is static: its pages cost memory only once a
  // line that long is read.
  static constexpr std::size_t Longest_Line = 64 * 1024;

  explicit Line_Reader(Text_Source& source) : source_(source) {}
  Line_Reader(const Line_Reader&) = delete;
  Line_Reader& operator=(const Line_Reader&) = delete;

  // The next line, without its newline. False at a clean end of the text,
  // and when the text cannot be read whole (Failed): a read error or a line
  // longer than Longest_Line, whatever was read of it.
  bool Next(std::string_view& line);
  bool Failed() const { return failed_; }

 private:
  void Fill();

  Text_Source& source_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  bool ended_ = false;
  bool failed_ = false;
};

}  // namespace stack
