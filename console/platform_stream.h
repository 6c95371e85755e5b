// The stream operations whose form differs between platforms, on the C
// library's streams. A read or write that fails only for now (a
// non-blocking stream that is not ready, a call that a signal interrupted)
// is no failure here: the operation waits until the stream is ready and
// goes on, without touching the stream's own flags, which other processes
// may share.
#pragma once

#include <cstddef>
#include <cstdio>

namespace console {

enum class Stream_Direction { Input, Output };

// After a read or write on the stream failed: when the failure was only
// for now, waits until the stream is ready in that direction, clears its
// error indicator and returns true, so that the call may be repeated.
// Otherwise returns false and leaves the indicator set.
bool Await_Transient_Failure(std::FILE* stream, Stream_Direction direction);

// Reads one character without stream locking (the program is
// single-threaded), or EOF.
inline int Unlocked_Getc(std::FILE* stream) {
#if defined(_WIN32)
  return _getc_nolock(stream);
#else
  return getc_unlocked(stream);
#endif
}

int Getc_After_Transient_Failure(std::FILE* stream);

// Reads one character; EOF at end of input or on a read error, which the
// stream's error indicator tells apart.
inline int Platform_Getc(std::FILE* stream) {
  const int character = Unlocked_Getc(stream);
  if (character != EOF) [[likely]]
    return character;
  return Getc_After_Transient_Failure(stream);
}

// Writes the bytes with one fwrite, or more when the stream takes them only
// in part for now. Returns whether all of them were written.
inline bool Platform_Write(std::FILE* stream, const char* bytes, std::size_t count) {
  for (;;) {
    const std::size_t written = std::fwrite(bytes, 1, count, stream);
    if (written == count) return true;
    bytes += written;
    count -= written;
    if (!Await_Transient_Failure(stream, Stream_Direction::Output)) return false;
  }
}

// Writes one character with fputc. Returns whether it was written.
inline bool Platform_Putc(std::FILE* stream, char character) {
  while (std::fputc(static_cast<unsigned char>(character), stream) == EOF) {
    if (!Await_Transient_Failure(stream, Stream_Direction::Output)) return false;
  }
  return true;
}

// Makes the standard streams report failed writes as errors rather than
// ending the process (on POSIX: a write to a pipe without reader, or past
// the file-size limit). Raises PROGRAM_ERROR when it cannot.
void Prepare_Platform_Streams();

// Whether the stream's descriptor refers to a regular file.
bool Is_Regular_File_Stream(std::FILE* stream);

}  // namespace console
