#include <signal.h>
#include <sys/stat.h>

#include "console/platform_stream.h"

namespace console {

void Prepare_Platform_Streams() { signal(SIGPIPE, SIG_IGN); }

bool Is_Regular_File_Stream(std::FILE* stream) {
  struct stat status {};
  return fstat(fileno(stream), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace console
