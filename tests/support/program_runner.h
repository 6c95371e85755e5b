// Runs a built program as a separate process, as a user or a script would:
// standard input from a pipe, a regular file, or not there at all; standard
// output and standard error captured byte for byte, or unwritable. And as a
// hostile environment would: streams left non-blocking, resource limits,
// blocked or ignored signals, a signal sent from outside, a system call
// that the system refuses.
#pragma once

#include <sys/resource.h>

#include <optional>
#include <string>
#include <vector>

namespace testing_support {

enum class Input_Kind {
  Pipe,
  Regular_File,
  Closed,
  Directory,
  Late_Nonblocking_Pipe  // a non-blocking pipe, empty for half a second, then fed
};
enum class Output_Kind {
  Captured,
  Closed,
  Full,                      // /dev/full: every write fails
  Reader_Gone_After_Prompt,  // a pipe whose reader takes 25 bytes and leaves
  Full_Nonblocking_Pipe      // a non-blocking pipe, full at the start, drained
                             // after a second; what the program wrote is captured
};
enum class Error_Kind {
  Captured,  // into a file
  Pipe,      // captured through a pipe (a file-size limit spares it)
  Closed,
  Full_Nonblocking_Pipe  // as Output_Kind::Full_Nonblocking_Pipe
};

// A signal that another process sends the program, `delay_ms` after it
// starts. With input_kept_open, standard input (a pipe) stays open until
// then, so that the program is waiting for more input when it arrives.
struct Sent_Signal {
  int number;
  int delay_ms;
  bool input_kept_open = false;
};

// A system call that the system refuses with `error` (a seccomp filter the
// runner installs before it starts the program; x86-64 Linux only), for
// every call or only for one whose first argument is `first_argument`.
struct Refused_Call {
  long system_call;
  int error;
  std::optional<long> first_argument;
};

struct Run_Options {
  std::vector<std::string> arguments;
  std::string input;
  Input_Kind input_kind = Input_Kind::Pipe;
  Output_Kind output_kind = Output_Kind::Captured;
  Error_Kind error_kind = Error_Kind::Captured;
  // Soft and hard limits: RLIMIT_STACK, RLIMIT_FSIZE, RLIMIT_AS (bytes) and
  // RLIMIT_NOFILE (descriptors: 3 leaves none free).
  std::optional<rlim_t> stack_limit;
  std::optional<rlim_t> file_size_limit;
  std::optional<rlim_t> address_space_limit;
  std::optional<rlim_t> descriptor_limit;
  std::vector<int> blocked_signals;  // blocked when the program starts
  std::vector<int> ignored_signals;  // ignored when the program starts
  std::optional<Sent_Signal> sent_signal;
  std::optional<Refused_Call> refused_call;
  bool as_unprivileged_user = false;  // drop root before exec, where running as root
};

struct Run_Result {
  std::string out;
  std::string err;
  int exit_status = -1;  // -1 when ended by a signal
  int signal = 0;
};

// The program under test: the path in the environment variable if set, else
// `default_path`, the host's build. Throws std::invalid_argument when the
// variable is unset and the target under test (tests/support/target.h) is
// not the host's: the host's program would not be that target's.
std::string Program_Path(const char* variable, const std::string& default_path);

// Runs the program; $MARROWQUINT_RUNNER, if set, is a command put in front
// of it (e.g. "qemu-aarch64 -L /usr/aarch64-linux-gnu" or a Windows program
// loader), its words separated by blanks.
Run_Result Run_Program(const std::string& program, const Run_Options& options);

// The bytes that the target's program writes for the given text: its
// standard streams are text streams, whose LF is CR LF on Windows.
std::string Text_Mode(const std::string& text);

}  // namespace testing_support
