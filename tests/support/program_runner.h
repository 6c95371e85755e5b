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
// `default_path`. $MARROWQUINT_RUNNER, if set, is a command put in front of
// it (e.g. a Windows program loader), and $MARROWQUINT_CRLF=1 says that the
// program's output lines end in CR LF.
std::string Program_Path(const char* variable, const std::string& default_path);

Run_Result Run_Program(const std::string& program, const Run_Options& options);

// The bytes a program writes for the given text when its streams translate
// line ends: LF becomes CR LF where $MARROWQUINT_CRLF=1, else unchanged.
std::string Text_Mode(const std::string& text);

}  // namespace testing_support
