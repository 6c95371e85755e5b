// The few stream operations whose best form differs between platforms. Every
// other stream operation is plain C stdio, the same everywhere.
#pragma once

#include <cstdio>

namespace console {

// Reads one character, or EOF. The program is single-threaded, so where the
// platform offers a read without stream locking, that is the one used.
inline int Platform_Getc(std::FILE* stream) {
#if defined(_WIN32)
  return _getc_nolock(stream);
#else
  return getc_unlocked(stream);
#endif
}

// Makes the standard streams report failed writes as errors rather than
// ending the process (on POSIX: a write to a pipe without reader).
void Prepare_Platform_Streams();

// Whether the stream's descriptor refers to a regular file.
bool Is_Regular_File_Stream(std::FILE* stream);

}  // namespace console
