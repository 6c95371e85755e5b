/*
 * Backs stdio streams with memory through fopencookie, so code that takes a FILE* can work on
 * strings. Reads advance position and can fail once at fail_at; writes append to the sink's bytes.
 * Each object is its own cookie, so it must stay in place while its stream is open.
 */
#include "memory_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace fuzz {

namespace {

ssize_t Read(void* cookie, char* buffer, std::size_t size) {
  auto& source = *static_cast<Memory_Stream*>(cookie);
  if (!source.failed && source.position == source.fail_at) {
    source.failed = true;
    errno = EIO;
    return -1;
  }
  std::size_t end = source.bytes.size();
  // Stops short of fail_at so the next call fails exactly there: with 10 bytes, fail_at 4 and
  // ample room, calls return 4, -1, then 6.
  if (!source.failed && source.fail_at > source.position) end = std::min(end, source.fail_at);
  const std::size_t count = std::min(size, end - source.position);
  std::memcpy(buffer, source.bytes.data() + source.position, count);
  source.position += count;
  return static_cast<ssize_t>(count);
}

// Only the position query that ftell makes is supported.
int Seek(void* cookie, off64_t* offset, int whence) {
  if (whence != SEEK_CUR || *offset != 0) return -1;
  *offset = static_cast<off64_t>(static_cast<Memory_Stream*>(cookie)->position);
  return 0;
}

ssize_t Write(void* cookie, const char* buffer, std::size_t size) {
  static_cast<Memory_Sink*>(cookie)->bytes.append(buffer, size);
  return static_cast<ssize_t>(size);
}

}  // namespace

Memory_Stream::Memory_Stream(std::string_view text, std::size_t fail, std::size_t buffer_size)
    : bytes(text), fail_at(fail) {
  cookie_io_functions_t functions{};
  functions.read = Read;
  functions.seek = Seek;
  stream_ = fopencookie(this, "r", functions);
  if (stream_ == nullptr) std::abort();
  // The clamp raises a size of 0 to 1 and keeps stdio within buffer_.
  std::setvbuf(stream_, buffer_, _IOFBF, std::clamp<std::size_t>(buffer_size, 1, Max_Buffer));
}

Memory_Stream::~Memory_Stream() { std::fclose(stream_); }

std::size_t Memory_Stream::Consumed() const {
  const long offset = std::ftell(stream_);
  if (offset < 0) std::abort();
  return static_cast<std::size_t>(offset);
}

std::string Memory_Stream::Drain() {
  std::string rest;
  for (;;) {
    // The error flag is sticky: left set, it would make the real end of input look like another
    // failed read, and the loop would never return.
    std::clearerr(stream_);
    const int character = std::getc(stream_);
    if (character != EOF) {
      rest += static_cast<char>(character);
    } else if (!std::ferror(stream_)) {
      return rest;
    }
  }
}

Memory_Sink::Memory_Sink() {
  cookie_io_functions_t functions{};
  functions.write = Write;
  stream_ = fopencookie(this, "w", functions);
  if (stream_ == nullptr) std::abort();
}

// Closing flushes what stdio still holds into bytes.
Memory_Sink::~Memory_Sink() { std::fclose(stream_); }

}  // namespace fuzz
