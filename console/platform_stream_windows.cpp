// The platform streams on Windows. The standard streams stay in the C
// runtime's text mode, its default: every LF written reaches the device as
// CR LF and every CR LF read arrives as LF, as on any Windows console. A
// write to a pipe whose reader has gone simply fails here (there is no
// signal to turn off), so nothing needs preparing.
#include <sys/stat.h>

#include <cstdio>

#include "console/platform_stream.h"

namespace console {

// The C runtime's streams never fail only for now: a console, a pipe or a
// file either takes the bytes or fails.
bool Await_Transient_Failure(std::FILE*, Stream_Direction) { return false; }

int Getc_After_Transient_Failure(std::FILE*) { return EOF; }

void Prepare_Platform_Streams() {}

bool Is_Regular_File_Stream(std::FILE* stream) {
  const int descriptor = _fileno(stream);
  if (descriptor < 0) return false;  // no handle behind the stream
  struct _stat64 status {};
  return _fstat64(descriptor, &status) == 0 && (status.st_mode & _S_IFMT) == _S_IFREG;
}

}  // namespace console
