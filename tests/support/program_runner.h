// Runs a built program as a separate process, as a user or a script would:
// standard input from a pipe, a regular file, or not there at all; standard
// output and standard error captured byte for byte, or unwritable.
#pragma once

#include <sys/resource.h>

#include <optional>
#include <string>
#include <vector>

namespace testing_support {

enum class Input_Kind { Pipe, Regular_File, Closed, Directory };
enum class Output_Kind {
  Captured,
  Closed,
  Full,                     // /dev/full: every write fails
  Reader_Gone_After_Prompt  // a pipe whose reader takes 25 bytes and leaves
};

struct Run_Options {
  std::vector<std::string> arguments;
  std::string input;
  Input_Kind input_kind = Input_Kind::Pipe;
  Output_Kind output_kind = Output_Kind::Captured;
  bool close_stderr = false;
  std::optional<rlim_t> stack_limit;  // soft and hard RLIMIT_STACK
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
