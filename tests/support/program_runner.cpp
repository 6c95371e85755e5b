/*
 * Starts a program in a forked child, feeds it, may signal it, and hands back what it wrote and
 * how it ended. The temporary files and pipes are made before the fork, so both processes know
 * them. The child puts them on descriptors 0 to 2, then sets limits, user, signals and system call
 * filter, and execs; a setup step that is checked and fails ends it with a status from 123 to 127.
 * The parent waits for the exec, writes the input, drains the pipes, and only then reaps the child
 * and reads the captured files.
 */
#include "tests/support/program_runner.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/target.h"

namespace testing_support {

namespace {

// Creates the file with mkstemp, which writes the final name over the X's in place, hence the
// local array. The file is left on disk and the caller must unlink it. Empty contents give an
// empty file.
std::string Temporary_File(const std::string& contents) {
  char name[] = "/tmp/marrowquint-test-XXXXXX";
  const int descriptor = mkstemp(name);
  if (descriptor < 0) throw std::runtime_error("mkstemp failed");
  std::size_t written = 0;
  // One write may take only part of the bytes, so the loop goes on from where the last one
  // stopped.
  while (written < contents.size()) {
    const ssize_t count = write(descriptor, contents.data() + written, contents.size() - written);
    if (count <= 0) throw std::runtime_error("writing a temporary file failed");
    written += static_cast<std::size_t>(count);
  }
  close(descriptor);
  return name;
}

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty string.
std::string Read_File(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream contents;
  contents << file.rdbuf();
  return contents.str();
}

// Splits at white space without any quoting, so a word cannot itself hold a blank. A null pointer,
// as from an unset variable, gives no words.
std::vector<std::string> Words(const char* text) {
  std::vector<std::string> words;
  std::istringstream stream(text == nullptr ? "" : text);
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

// Relies on SIGPIPE being ignored in this process: a write to a pipe without a reader then returns
// an error here and does not kill the test.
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
  // A null path leaves the descriptor closed across the exec, so the program starts without that
  // stream.
  if (path == nullptr) {
    close(target);
    return;
  }
  const int descriptor = open(path, flags, 0600);
  if (descriptor < 0) _exit(126);
  dup2(descriptor, target);
  // If the target was free, open may have returned that very number; dup2 then changes nothing,
  // and closing it would undo the redirection.
  if (descriptor != target) close(descriptor);
}

// Sets the soft and the hard limit to the same value; no value keeps the inherited limit. Limits
// survive the exec, which is why the child can set them for the program.
void Set_Limit(int resource, const std::optional<rlim_t>& value) {
  if (!value) return;
  const rlimit limit{*value, *value};
  if (setrlimit(resource, &limit) != 0) _exit(124);
}

void Set_Signals(const Run_Options& options) {
  sigset_t blocked;
  sigemptyset(&blocked);
  for (const int signal_number : options.blocked_signals) sigaddset(&blocked, signal_number);
  // Replaces the inherited mask rather than adding to it, so an empty list starts the program with
  // nothing blocked. The mask and ignored signals outlast the exec.
  sigprocmask(SIG_SETMASK, &blocked, nullptr);
  for (const int signal_number : options.ignored_signals) signal(signal_number, SIG_IGN);
}

// A seccomp filter that fails the one system call with its error and lets
// every other through, the program's exec included.
void Refuse(const Refused_Call& call) {
  // The filter loads 32 bits at a time, and on little-endian x86-64 the word at the start of args
  // is the low half of the first argument. Only that half is compared.
  const auto low_word = static_cast<std::uint32_t>(call.first_argument.value_or(0));
  // Used as a jump distance: 0 goes on to load and compare the argument, 2 passes over both
  // instructions to the refusal.
  const std::uint32_t skip_argument = call.first_argument ? 0 : 2;
  // Jump distances count from the following instruction. With the first one as 0, a wrong
  // architecture at 1 jumps 6 to 8, the allowing return, and another call number at 3 jumps 4 to
  // the same place. Adding or removing an instruction means recounting them. The architecture is
  // checked first because call numbers differ between architectures.
  sock_filter instructions[] = {
      {BPF_LD | BPF_W | BPF_ABS, 0, 0, offsetof(seccomp_data, arch)},
      {BPF_JMP | BPF_JEQ | BPF_K, 0, 6, AUDIT_ARCH_X86_64},
      {BPF_LD | BPF_W | BPF_ABS, 0, 0, offsetof(seccomp_data, nr)},
      {BPF_JMP | BPF_JEQ | BPF_K, 0, 4, static_cast<std::uint32_t>(call.system_call)},
      {BPF_JMP | BPF_JA | BPF_K, 0, 0, skip_argument},
      {BPF_LD | BPF_W | BPF_ABS, 0, 0, offsetof(seccomp_data, args)},
      {BPF_JMP | BPF_JEQ | BPF_K, 0, 1, low_word},
      {BPF_RET | BPF_K, 0, 0, SECCOMP_RET_ERRNO | static_cast<std::uint32_t>(call.error)},
      {BPF_RET | BPF_K, 0, 0, SECCOMP_RET_ALLOW},
  };
  const sock_fprog filter{sizeof instructions / sizeof instructions[0], instructions};
  // The kernel demands this of a process without privilege before it accepts a filter, and root
  // may already have been given up.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) _exit(123);
  if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) _exit(123);
}

// Puts one end of a pipe on `target` and closes the pipe's own descriptors.
void Give_Pipe_End(int target, const int (&ends)[2], int end) {
  // A copy of the writing end left open in the child would keep the program from ever seeing the
  // end of its own input.
  dup2(ends[end], target);
  close(ends[0]);
  close(ends[1]);
}

[[noreturn]] void Exec_Child(const std::string& program, const Run_Options& options,
                             const std::vector<std::string>& runner) {
  // Set while the process may still be root, since raising a hard limit needs privilege.
  Set_Limit(RLIMIT_STACK, options.stack_limit);
  Set_Limit(RLIMIT_FSIZE, options.file_size_limit);
  Set_Limit(RLIMIT_AS, options.address_space_limit);
  if (options.as_unprivileged_user && getuid() == 0) {
    // The group goes first: after setuid the process would no longer have the right to change it.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(125);
  }
  // With the runner words "r -L d", the program p and the argument x, the command is "r -L d p x",
  // and r is what gets executed.
  std::vector<std::string> words = runner;
  words.push_back(program);
  words.insert(words.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of words, which must not change from here until the exec.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // The parent ignores SIGPIPE, and an ignored signal stays ignored through fork and exec. The
  // reset comes before Set_Signals, so that a test can still ask for SIGPIPE to be ignored.
  signal(SIGPIPE, SIG_DFL);
  Set_Signals(options);
  // Installed after the user and signal changes, so that refusing a call they use does not break
  // them. The limit and the exec below already run under the filter.
  if (options.refused_call) Refuse(*options.refused_call);
  // Last: the runner itself must not run out of descriptors.
  Set_Limit(RLIMIT_NOFILE, options.descriptor_limit);
  execvp(argv[0], argv.data());
  _exit(127);
}

// A pipe whose writing end the program gets, non-blocking and already full,
// so that its first write finds no room. Returns how much was put in it.
std::size_t Fill_Nonblocking_Pipe(const int (&ends)[2]) {
  fcntl(ends[1], F_SETPIPE_SZ, 4096);  // little to fill, and to drain later
  fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK);
  const std::string block(4096, 'x');
  std::size_t filled = 0;
  // Ends when a write finds no room and fails, which needs O_NONBLOCK set first: nobody reads yet,
  // so a blocking write would hang here.
  for (ssize_t count; (count = write(ends[1], block.data(), block.size())) > 0;) {
    filled += static_cast<std::size_t>(count);
  }
  return filled;
}

// Reads the pipes until each ends, whichever has something first.
void Drain(std::vector<std::pair<int, std::string*>> pipes) {
  // Takes over the descriptors and closes each one at its end or on a read error. An empty list
  // returns at once.
  while (!pipes.empty()) {
    std::vector<pollfd> ready;
    for (const auto& [descriptor, text] : pipes) ready.push_back({descriptor, POLLIN, 0});
    if (poll(ready.data(), ready.size(), -1) < 0) continue;
    // Runs backwards so that erasing an entry does not shift those still to be visited, whose
    // indices must match in both vectors.
    for (std::size_t index = ready.size(); index-- > 0;) {
      // A hang-up without data also sets revents, and the read then returns 0, which ends that
      // pipe.
      if (ready[index].revents == 0) continue;
      char buffer[4096];
      const ssize_t count = read(pipes[index].first, buffer, sizeof buffer);
      if (count > 0) {
        pipes[index].second->append(buffer, static_cast<std::size_t>(count));
      } else {
        close(pipes[index].first);
        pipes.erase(pipes.begin() + static_cast<std::ptrdiff_t>(index));
      }
    }
  }
}

void Pause(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// A copy of the program that any user may run: the build folder itself may
// be closed to other users (a private temporary folder, say).
std::string Copy_Runnable_By_Anyone(const std::string& program) {
  const std::string copy = Temporary_File(Read_File(program));
  // mkstemp makes the file accessible to its owner only, and not executable.
  chmod(copy.c_str(), 0755);
  return copy;
}

}  // namespace

std::string Program_Path(const char* variable, const std::string& default_path) {
  const char* path = std::getenv(variable);
  // A variable set to the empty string counts as unset.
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
    // Each LF gets a CR, even after an existing one: CR LF in the text becomes CR CR LF.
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
  const bool input_piped = options.input_kind == Input_Kind::Pipe ||
                           options.input_kind == Input_Kind::Late_Nonblocking_Pipe;
  const bool output_piped = options.output_kind == Output_Kind::Reader_Gone_After_Prompt ||
                            options.output_kind == Output_Kind::Full_Nonblocking_Pipe;
  const bool error_piped = options.error_kind == Error_Kind::Full_Nonblocking_Pipe ||
                           options.error_kind == Error_Kind::Pipe;
  int input_pipe[2] = {-1, -1};
  int output_pipe[2] = {-1, -1};
  int error_pipe[2] = {-1, -1};
  if ((input_piped && pipe(input_pipe) != 0) || (output_piped && pipe(output_pipe) != 0) ||
      (error_piped && pipe(error_pipe) != 0)) {
    throw std::runtime_error("pipe");
  }
  if (options.input_kind == Input_Kind::Late_Nonblocking_Pipe) {
    // The flag belongs to the open pipe end, not to the descriptor number, so it still holds after
    // the fork and dup2 make it the program's standard input.
    fcntl(input_pipe[0], F_SETFL, fcntl(input_pipe[0], F_GETFL) | O_NONBLOCK);
  }
  const std::size_t output_filled = options.output_kind == Output_Kind::Full_Nonblocking_Pipe
                                        ? Fill_Nonblocking_Pipe(output_pipe)
                                        : 0;
  const std::size_t error_filled = options.error_kind == Error_Kind::Full_Nonblocking_Pipe
                                       ? Fill_Nonblocking_Pipe(error_pipe)
                                       : 0;
  const std::vector<std::string> runner = Words(std::getenv("MARROWQUINT_RUNNER"));
  // Closed by the exec: once it reads as ended, the program (or its runner)
  // is running, and a signal sent reaches it, not this process's copy.
  int exec_pipe[2] = {-1, -1};
  if (pipe2(exec_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");

  const pid_t child = fork();
  if (child == 0) {
    close(exec_pipe[0]);
    // The streams are opened before Exec_Child gives up root, because the temporary files can be
    // opened only by their owner.
    switch (options.input_kind) {
      case Input_Kind::Pipe:
      case Input_Kind::Late_Nonblocking_Pipe:
        Give_Pipe_End(0, input_pipe, 0);
        break;
      case Input_Kind::Regular_File:
        Redirect(0, in_path.c_str(), O_RDONLY);
        break;
      case Input_Kind::Closed:
        Redirect(0, nullptr, 0);
        break;
      case Input_Kind::Directory:
        // A directory opens for reading, but reading from it fails, so the program meets a read
        // error rather than an end of input.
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
      case Output_Kind::Full_Nonblocking_Pipe:
        Give_Pipe_End(1, output_pipe, 1);
        break;
    }
    switch (options.error_kind) {
      case Error_Kind::Captured:
        Redirect(2, err_path.c_str(), O_WRONLY | O_TRUNC);
        break;
      case Error_Kind::Closed:
        Redirect(2, nullptr, 0);
        break;
      case Error_Kind::Pipe:
      case Error_Kind::Full_Nonblocking_Pipe:
        Give_Pipe_End(2, error_pipe, 1);
        break;
    }
    Exec_Child(program, options, runner);
  }

  Run_Result result;
  // The parent's own writing end must go first, or the read below would never see the end. A child
  // that fails before the exec closes its end by exiting, so the wait ends then too.
  close(exec_pipe[1]);
  char ignored;
  while (read(exec_pipe[0], &ignored, 1) > 0) {
  }
  close(exec_pipe[0]);
  // While the parent held a writing end, reading these pipes would never come to an end.
  if (output_piped) close(output_pipe[1]);
  if (error_piped) close(error_pipe[1]);
  if (options.output_kind == Output_Kind::Reader_Gone_After_Prompt) {
    // Take the first prompt, then go away before the program is fed.
    char prompt[25];
    std::size_t taken = 0;
    // A pipe may deliver the prompt in pieces. If the program ends early, what came so far is
    // kept.
    while (taken < sizeof prompt) {
      const ssize_t count = read(output_pipe[0], prompt + taken, sizeof prompt - taken);
      if (count <= 0) break;
      taken += static_cast<std::size_t>(count);
    }
    result.out.assign(prompt, taken);
    close(output_pipe[0]);
  }
  if (input_piped) {
    // With the parent's reading end gone, a program that has exited makes Write_All fail instead
    // of block.
    close(input_pipe[0]);
    if (options.input_kind == Input_Kind::Late_Nonblocking_Pipe) Pause(500);
    Write_All(input_pipe[1], options.input);
    const bool kept_open = options.sent_signal && options.sent_signal->input_kept_open;
    if (!kept_open) close(input_pipe[1]);
  }
  if (options.sent_signal) {
    Pause(options.sent_signal->delay_ms);
    // The child has not been waited for yet, so its process number cannot have passed to another
    // process, even if it has already ended.
    kill(child, options.sent_signal->number);
    if (input_piped && options.sent_signal->input_kept_open) close(input_pipe[1]);
  }
  // The full pipes are drained a second late, while the program waits on
  // them; a plain pipe for standard error is read as its bytes come.
  std::string out_drained, err_drained;
  std::vector<std::pair<int, std::string*>> full_pipes;
  if (options.output_kind == Output_Kind::Full_Nonblocking_Pipe) {
    full_pipes.emplace_back(output_pipe[0], &out_drained);
  }
  if (options.error_kind == Error_Kind::Full_Nonblocking_Pipe) {
    full_pipes.emplace_back(error_pipe[0], &err_drained);
  }
  if (!full_pipes.empty()) Pause(1000);
  if (options.error_kind == Error_Kind::Pipe) full_pipes.emplace_back(error_pipe[0], &err_drained);
  Drain(full_pipes);
  int status = 0;
  // Waiting comes after draining, as a program blocked on a full pipe would never exit. The
  // captured files are complete only from here on.
  waitpid(child, &status, 0);
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  if (options.output_kind == Output_Kind::Captured) result.out = Read_File(out_path);
  if (options.output_kind == Output_Kind::Full_Nonblocking_Pipe) {
    // Cuts off the filler put in before the start: with 4096 bytes filled and 4101 drained, the
    // last 5 are the program's. The min keeps substr from throwing when less was drained than
    // filled.
    result.out = out_drained.substr(std::min(output_filled, out_drained.size()));
  }
  // A plain pipe had nothing put in it, so error_filled is 0 and all of its text is kept.
  result.err = error_piped ? err_drained.substr(std::min(error_filled, err_drained.size()))
                           : Read_File(err_path);
  for (const std::string& path : {out_path, err_path, in_path, copy}) {
    if (!path.empty()) unlink(path.c_str());
  }
  return result;
}

}  // namespace testing_support
