// A read stream over bytes in memory for the fuzz targets: a real stdio
// stream (buffered, with push-back and position), whose underlying read
// fails once at a chosen offset when asked to, like a device error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace fuzz {

class Memory_Stream {
 public:
  static constexpr std::size_t Never = SIZE_MAX;

  // buffer_size (1 .. Max_Buffer) is the size of stdio's buffer: small ones
  // make refills, and push-back across them, frequent.
  static constexpr std::size_t Max_Buffer = 64;
  explicit Memory_Stream(std::string_view bytes, std::size_t fail_at = Never,
                         std::size_t buffer_size = Max_Buffer);
  ~Memory_Stream();
  Memory_Stream(const Memory_Stream&) = delete;
  Memory_Stream& operator=(const Memory_Stream&) = delete;

  std::FILE* stream() const { return stream_; }
  // Characters the stream's reader has consumed (what it pushed back and
  // what stdio holds in its buffer do not count).
  std::size_t Consumed() const;
  // Reads whatever is left, reading on past a failed read.
  std::string Drain();

  // State of the underlying source, used by the stream's read and seek.
  std::string_view bytes;
  std::size_t fail_at;
  std::size_t position = 0;
  bool failed = false;

 private:
  std::FILE* stream_;
  char buffer_[Max_Buffer];
};

// A write stream that collects everything written to it.
class Memory_Sink {
 public:
  Memory_Sink();
  ~Memory_Sink();
  Memory_Sink(const Memory_Sink&) = delete;
  Memory_Sink& operator=(const Memory_Sink&) = delete;

  std::FILE* stream() const { return stream_; }

  std::string bytes;

 private:
  std::FILE* stream_;
};

}  // namespace fuzz
