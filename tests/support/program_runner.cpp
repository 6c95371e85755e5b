#include "tests/support/program_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/target.h"

namespace testing_support {

namespace {

std::string Temporary_File(const std::string& contents) {
  char name[] = "/tmp/marrowquint-test-XXXXXX";
  const int descriptor = mkstemp(name);
  if (descriptor < 0) throw std::runtime_error("mkstemp failed");
  std::size_t written = 0;
  while (written < contents.size()) {
    const ssize_t count = write(descriptor, contents.data() + written, contents.size() - written);
    if (count <= 0) throw std::runtime_error("writing a temporary file failed");
    written += static_cast<std::size_t>(count);
  }
  close(descriptor);
  return name;
}

std::string Read_File(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream contents;
  contents << file.rdbuf();
  return contents.str();
}

std::vector<std::string> Words(const char* text) {
  std::vector<std::string> words;
  std::istringstream stream(text == nullptr ? "" : text);
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

void Write_All(int descriptor, const std::string& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t count = write(descriptor, bytes.data() + written, bytes.size() - written);
    if (count <= 0) return;  // the program stopped reading: that is its business
    written += static_cast<std::size_t>(count);
  }
}

// Puts `path` (opened with flags) on `target`, or closes target for "".
void Redirect(int target, const char* path, int flags) {
  if (path == nullptr) {
    close(target);
    return;
  }
  const int descriptor = open(path, flags, 0600);
  if (descriptor < 0) _exit(126);
  dup2(descriptor, target);
  if (descriptor != target) close(descriptor);
}

[[noreturn]] void Exec_Child(const std::string& program, const Run_Options& options,
                             const std::vector<std::string>& runner) {
  if (options.stack_limit) {
    const rlimit limit{*options.stack_limit, *options.stack_limit};
    setrlimit(RLIMIT_STACK, &limit);
  }
  if (options.as_unprivileged_user && getuid() == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(125);
  }
  std::vector<std::string> words = runner;
  words.push_back(program);
  words.insert(words.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  signal(SIGPIPE, SIG_DFL);
  execvp(argv[0], argv.data());
  _exit(127);
}

// A copy of the program that any user may run: the build folder itself may
// be closed to other users (a private temporary folder, say).
std::string Copy_Runnable_By_Anyone(const std::string& program) {
  const std::string copy = Temporary_File(Read_File(program));
  chmod(copy.c_str(), 0755);
  return copy;
}

}  // namespace

std::string Program_Path(const char* variable, const std::string& default_path) {
  const char* path = std::getenv(variable);
  if (path != nullptr && *path != '\0') return path;
  if (!Is_Host_Target()) {
    throw std::invalid_argument(std::string(variable) + " must name the " + Target_Name() +
                                " program");
  }
  return default_path;
}

std::string Text_Mode(const std::string& text) {
  if (!Is_Target(Windows)) return text;
  std::string translated;
  for (const char character : text) {
    if (character == '\n') translated += '\r';
    translated += character;
  }
  return translated;
}

Run_Result Run_Program(const std::string& program_path, const Run_Options& options) {
  signal(SIGPIPE, SIG_IGN);
  const bool drops_root = options.as_unprivileged_user && getuid() == 0;
  const std::string copy = drops_root ? Copy_Runnable_By_Anyone(program_path) : "";
  const std::string& program = drops_root ? copy : program_path;
  const std::string out_path = Temporary_File("");
  const std::string err_path = Temporary_File("");
  const std::string in_path =
      options.input_kind == Input_Kind::Regular_File ? Temporary_File(options.input) : "";
  int input_pipe[2] = {-1, -1};
  int output_pipe[2] = {-1, -1};
  if (options.input_kind == Input_Kind::Pipe && pipe(input_pipe) != 0)
    throw std::runtime_error("pipe");
  if (options.output_kind == Output_Kind::Reader_Gone_After_Prompt && pipe(output_pipe) != 0) {
    throw std::runtime_error("pipe");
  }
  const std::vector<std::string> runner = Words(std::getenv("MARROWQUINT_RUNNER"));

  const pid_t child = fork();
  if (child == 0) {
    switch (options.input_kind) {
      case Input_Kind::Pipe:
        dup2(input_pipe[0], 0);
        close(input_pipe[0]);
        close(input_pipe[1]);
        break;
      case Input_Kind::Regular_File:
        Redirect(0, in_path.c_str(), O_RDONLY);
        break;
      case Input_Kind::Closed:
        Redirect(0, nullptr, 0);
        break;
      case Input_Kind::Directory:
        Redirect(0, "/", O_RDONLY);
        break;
    }
    switch (options.output_kind) {
      case Output_Kind::Captured:
        Redirect(1, out_path.c_str(), O_WRONLY | O_TRUNC);
        break;
      case Output_Kind::Closed:
        Redirect(1, nullptr, 0);
        break;
      case Output_Kind::Full:
        Redirect(1, "/dev/full", O_WRONLY);
        break;
      case Output_Kind::Reader_Gone_After_Prompt:
        dup2(output_pipe[1], 1);
        close(output_pipe[0]);
        close(output_pipe[1]);
        break;
    }
    Redirect(2, options.close_stderr ? nullptr : err_path.c_str(), O_WRONLY | O_TRUNC);
    Exec_Child(program, options, runner);
  }

  Run_Result result;
  if (options.output_kind == Output_Kind::Reader_Gone_After_Prompt) {
    // Take the first prompt, then go away before the program is fed.
    close(output_pipe[1]);
    char prompt[25];
    std::size_t taken = 0;
    while (taken < sizeof prompt) {
      const ssize_t count = read(output_pipe[0], prompt + taken, sizeof prompt - taken);
      if (count <= 0) break;
      taken += static_cast<std::size_t>(count);
    }
    result.out.assign(prompt, taken);
    close(output_pipe[0]);
  }
  if (options.input_kind == Input_Kind::Pipe) {
    close(input_pipe[0]);
    Write_All(input_pipe[1], options.input);
    close(input_pipe[1]);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  if (options.output_kind == Output_Kind::Captured) result.out = Read_File(out_path);
  result.err = Read_File(err_path);
  for (const std::string& path : {out_path, err_path, in_path, copy}) {
    if (!path.empty()) unlink(path.c_str());
  }
  return result;
}

}  // namespace testing_support
