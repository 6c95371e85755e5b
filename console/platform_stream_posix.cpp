#include <signal.h>
#include <sys/select.h>
#include <sys/stat.h>

#include <cerrno>

#include "console/platform_stream.h"
#include "errors/raise.h"

namespace console {

namespace {

bool Is_Transient(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// Waits until the descriptor is ready in the direction; false if the wait
// fails. select, unlike poll, needs no room under the process's descriptor
// limit (poll refuses more descriptors than RLIMIT_NOFILE, even one when the
// limit is 0), and a standard stream's descriptor is always in its range.
bool Wait_Until_Ready(int descriptor, Stream_Direction direction) {
  if (descriptor < 0 || descriptor >= FD_SETSIZE) return false;
  for (;;) {
    fd_set descriptors;
    FD_ZERO(&descriptors);
    FD_SET(descriptor, &descriptors);
    const bool input = direction == Stream_Direction::Input;
    if (select(descriptor + 1, input ? &descriptors : nullptr, input ? nullptr : &descriptors,
               nullptr, nullptr) >= 0) {
      return true;
    }
    if (errno != EINTR) return false;
  }
}

void Ignore_Signal(int signal_number) {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  if (sigaction(signal_number, &action, nullptr) != 0) {
    errors::Raise_Exception(&errors::Program_Error,
                            "standard streams not prepared: sigaction failed");
  }
}

}  // namespace

bool Await_Transient_Failure(std::FILE* stream, Stream_Direction direction) {
  const int error = errno;
  if (!std::ferror(stream) || !Is_Transient(error)) return false;
  if (error != EINTR && !Wait_Until_Ready(fileno(stream), direction)) return false;
  std::clearerr(stream);
  return true;
}

int Getc_After_Transient_Failure(std::FILE* stream) {
  int character = EOF;
  while (character == EOF && Await_Transient_Failure(stream, Stream_Direction::Input)) {
    character = Unlocked_Getc(stream);
  }
  return character;
}

// A write to a pipe whose reader has gone, or past the file-size limit,
// then fails with an error instead of ending the process by a signal.
void Prepare_Platform_Streams() {
  Ignore_Signal(SIGPIPE);
  Ignore_Signal(SIGXFSZ);
}

bool Is_Regular_File_Stream(std::FILE* stream) {
  struct stat status {};
  return fstat(fileno(stream), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace console
