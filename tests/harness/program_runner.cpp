#include "tests/harness/program_runner.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/personality.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "tests/harness/memory_cgroup.h"
#include "tests/harness/process_watch.h"
#include "tests/harness/target.h"
#include "tests/harness/whole_file.h"

namespace testing_support {

namespace {

std::vector<std::string> Words(const char* text) {
  std::vector<std::string> words;
  std::istringstream stream(text == nullptr ? "" : text);
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

// False where a write fails: to a program's pipe, when the program stopped
// reading, which is its business.
bool Write_All(int descriptor, const std::string& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t count = write(descriptor, bytes.data() + written, bytes.size() - written);
    if (count <= 0) return false;
    written += static_cast<std::size_t>(count);
  }
  return true;
}

// Every descriptor the runner makes is close-on-exec from its creation on
// (mkostemp, pipe2, open with O_CLOEXEC): a run that another thread
// starts meanwhile inherits none of them. Its program keeps no pipe of
// this run open, which would hide the end of this program's output, and
// no descriptor that writes a program copied for a dropped user
// (Copy_Runnable_By_Anyone), whose exec would fail with ETXTBSY.
std::string Temporary_File(const std::string& contents) {
  char name[] = "/tmp/marrowquint-test-XXXXXX";
  const int descriptor = mkostemp(name, O_CLOEXEC);
  if (descriptor < 0) throw std::runtime_error("mkostemp failed");
  const bool written = Write_All(descriptor, contents);
  close(descriptor);
  if (!written) throw std::runtime_error("writing a temporary file failed");
  return name;
}

// Puts `path` (opened with flags) on `target`, or closes target for null.
// Opened close-on-exec, as every descriptor of the runner's; dup2 clears
// that on target, or, where the open took target itself, fcntl does.
void Redirect(int target, const char* path, int flags) {
  if (path == nullptr) {
    close(target);
    return;
  }
  const int descriptor = open(path, flags | O_CLOEXEC, 0600);
  if (descriptor < 0) _exit(126);
  if (descriptor == target) {
    if (fcntl(target, F_SETFD, 0) != 0) _exit(126);
    return;
  }
  if (dup2(descriptor, target) < 0) _exit(126);
  close(descriptor);
}

// Puts one end of a pipe on `target` and closes the pipe's own descriptors,
// but for one that already is `target`.
void Give_Pipe_End(int target, const int (&ends)[2], int end) {
  // The pipes are made close-on-exec, so that a run started from another
  // thread meanwhile does not keep them open; dup2 clears that on target.
  if (ends[end] != target && dup2(ends[end], target) < 0) _exit(126);
  if (ends[end] == target) fcntl(target, F_SETFD, 0);
  for (const int descriptor : ends) {
    if (descriptor != target) close(descriptor);
  }
}

void Set_Limit(int resource, const std::optional<rlim_t>& value) {
  if (!value) return;
  const rlimit limit{*value, *value};
  if (setrlimit(resource, &limit) != 0) _exit(124);
}

void Set_Signals(const Run_Options& options) {
  sigset_t blocked;
  sigemptyset(&blocked);
  for (const int signal_number : options.blocked_signals) sigaddset(&blocked, signal_number);
  for (const int signal_number : options.pending_signals) sigaddset(&blocked, signal_number);
  sigprocmask(SIG_SETMASK, &blocked, nullptr);
  for (const int signal_number : options.ignored_signals) signal(signal_number, SIG_IGN);
  // Queued to this very process, which may give a signal any code: as if
  // the processor had reported a fault.
  for (const int signal_number : options.pending_signals) {
    siginfo_t info{};
    info.si_signo = signal_number;
    info.si_code = 1;
    if (syscall(SYS_rt_tgsigqueueinfo, getpid(), gettid(), signal_number, &info) != 0) _exit(122);
  }
}

// A seccomp filter that fails each refused system call with its error (or
// ends the process on it) and lets every other through, the program's exec included.
std::vector<sock_filter> Refusing_Filter(const std::vector<Refused_Call>& calls) {
  const auto word = [](long value) { return static_cast<std::uint32_t>(value); };
  std::vector<sock_filter> program = {
      {BPF_LD | BPF_W | BPF_ABS, 0, 0, offsetof(seccomp_data, arch)},
      {BPF_JMP | BPF_JEQ | BPF_K, 1, 0, AUDIT_ARCH_X86_64},
      {BPF_RET | BPF_K, 0, 0, SECCOMP_RET_ALLOW},
  };
  for (const Refused_Call& call : calls) {
    const std::uint32_t action =
        call.error == Refused_Call::Ends_The_Process
            ? SECCOMP_RET_KILL_PROCESS
            : SECCOMP_RET_ERRNO | static_cast<std::uint32_t>(call.error);
    const sock_filter refuse = {BPF_RET | BPF_K, 0, 0, action};
    program.push_back({BPF_LD | BPF_W | BPF_ABS, 0, 0, offsetof(seccomp_data, nr)});
    if (call.argument) {
      const auto argument_offset = static_cast<std::uint32_t>(
          offsetof(seccomp_data, args) + sizeof(std::uint64_t) * call.argument_index);
      program.push_back({BPF_JMP | BPF_JEQ | BPF_K, 0, 3, word(call.system_call)});
      program.push_back({BPF_LD | BPF_W | BPF_ABS, 0, 0, argument_offset});
      program.push_back({BPF_JMP | BPF_JEQ | BPF_K, 0, 1, word(*call.argument)});
    } else {
      program.push_back({BPF_JMP | BPF_JEQ | BPF_K, 0, 1, word(call.system_call)});
    }
    program.push_back(refuse);
  }
  program.push_back({BPF_RET | BPF_K, 0, 0, SECCOMP_RET_ALLOW});
  return program;
}

void Refuse(std::vector<sock_filter>& filter) {
  const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) _exit(123);
  if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) _exit(123);
}

// A pipe whose writing end the program gets, non-blocking and already full,
// so that its first write finds no room. Returns how much was put in it.
std::size_t Fill_Nonblocking_Pipe(const int (&ends)[2]) {
  fcntl(ends[1], F_SETPIPE_SZ, 4096);  // little to fill, and to drain later
  fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK);
  const std::string block(4096, 'x');
  std::size_t filled = 0;
  for (ssize_t count; (count = write(ends[1], block.data(), block.size())) > 0;) {
    filled += static_cast<std::size_t>(count);
  }
  return filled;
}

// A copy of the program that any user may run: the build folder itself may
// be closed to other users (a private temporary folder, say).
std::string Copy_Runnable_By_Anyone(const std::string& program) {
  const std::string copy = Temporary_File(Read_Whole_File(program));
  chmod(copy.c_str(), 0755);
  return copy;
}

// A forked child, or with as_namespace_init the first process of a new PID
// namespace; -1 if it cannot be made.
pid_t Start_Child(bool as_namespace_init) {
  if (!as_namespace_init) return fork();
  return static_cast<pid_t>(syscall(SYS_clone, CLONE_NEWPID | SIGCHLD, nullptr, nullptr, nullptr,
                                    nullptr));
}

// The file that execvp would run for `command`: itself if it names a
// path, else the first of that name on $PATH that may be run.
std::string Command_File(const std::string& command) {
  if (command.find('/') != std::string::npos) return command;
  const char* search = std::getenv("PATH");
  std::istringstream folders(search == nullptr ? "/usr/bin:/bin" : search);
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::string file = (folder.empty() ? "." : folder) + "/" + command;
    if (access(file.c_str(), X_OK) == 0) return file;
  }
  return command;
}

// What the child sets up before it becomes the program. Everything it needs
// is made before the fork (or clone), so that the child makes only calls
// that are safe there: no heap, no locks.
struct Child_Setup {
  explicit Child_Setup(const Run_Options& run) : options(run) {}
  const Run_Options& options;
  std::vector<std::string> words;  // the runner's and the program's
  std::string command_file;        // the file that words[0] names
  std::vector<char*> argv;         // the words, as exec takes them
  std::string in_path, out_path, err_path;
  int input_pipe[2] = {-1, -1};
  int output_pipe[2] = {-1, -1};
  int error_pipe[2] = {-1, -1};
  bool output_piped = false;
  std::vector<sock_filter> filter;
  const Memory_Cgroup* cgroup = nullptr;
  // Made-up groups: each source bound over its target, in that order.
  struct Bind {
    std::string source, target;
  };
  std::vector<Bind> binds;
  // A fault's mounts, made in this order.
  struct Mount_Step {
    enum Kind {
      Bind,         // `source` bound over `target`
      Tmpfs,        // an empty tmpfs over `target`
      Mount_Point,  // an empty file made at `target`, for a bind
      Detach,       // the mount at `target` taken away
    };
    Kind kind;
    std::string target, source;
  };
  std::vector<Mount_Step> fault_mounts;
  bool huge_pages_off = false;
  bool fixed_addresses = false;  // started without address randomisation
};

// A mount namespace of the child's own, whose mounts reach no other, with
// the made-up groups' files bound in place.
void Enter_Made_Up_Groups(const Child_Setup& setup) {
  if (setup.binds.empty()) return;
  if (unshare(CLONE_NEWNS) != 0) _exit(120);
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(120);
  for (const Child_Setup::Bind& bind : setup.binds) {
    if (mount(bind.source.c_str(), bind.target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      _exit(120);
    }
  }
}

// A cgroup namespace whose root is the group the child has joined, and,
// with its own mount, a mount namespace where the memory controller's
// hierarchy is mounted again at its usual place, showing that root.
void Enter_Cgroup_Namespace(const Child_Setup& setup) {
  const Cgroup_Namespace kind = setup.options.cgroup_namespace;
  if (kind == Cgroup_Namespace::None || setup.cgroup == nullptr) return;
  if (unshare(CLONE_NEWCGROUP) != 0) _exit(118);
  if (kind == Cgroup_Namespace::Without_Its_Own_Mount) return;
  if (unshare(CLONE_NEWNS) != 0) _exit(118);
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(118);
  // A fresh tmpfs first, as a runtime lays out a container's
  // /sys/fs/cgroup: the kernel refuses a hierarchy mounted again over a
  // mount of itself.
  const unsigned long flags = MS_NOSUID | MS_NODEV | MS_NOEXEC;
  if (mount("tmpfs", "/sys/fs/cgroup", "tmpfs", flags, "mode=755") != 0) _exit(118);
  const bool mounted =
      setup.cgroup->Is_V2()
          ? mount("cgroup2", "/sys/fs/cgroup", "cgroup2", flags, nullptr) == 0
          : mkdir("/sys/fs/cgroup/memory", 0755) == 0 &&
                mount("cgroup", "/sys/fs/cgroup/memory", "cgroup", flags, "memory") == 0;
  if (!mounted) _exit(118);
}

bool Take_Mount_Step(const Child_Setup::Mount_Step& step) {
  const char* target = step.target.c_str();
  switch (step.kind) {
    case Child_Setup::Mount_Step::Bind:
      return mount(step.source.c_str(), target, nullptr, MS_BIND, nullptr) == 0;
    case Child_Setup::Mount_Step::Tmpfs:
      return mount("tmpfs", target, "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=755") == 0;
    case Child_Setup::Mount_Step::Mount_Point: {
      const int file = open(target, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      return file >= 0 && close(file) == 0;
    }
    case Child_Setup::Mount_Step::Detach:
      return umount2(target, MNT_DETACH) == 0;
  }
  return false;
}

// A mount namespace of the child's own, whose mounts reach no other, with
// the fault's mounts made in it: after the child has joined its group,
// whose cgroup.procs may be among them.
void Inject_Fault(const Child_Setup& setup) {
  if (setup.fault_mounts.empty()) return;
  if (unshare(CLONE_NEWNS) != 0) _exit(117);
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(117);
  for (const Child_Setup::Mount_Step& step : setup.fault_mounts) {
    if (!Take_Mount_Step(step)) _exit(117);
  }
}

// The folder of a made-up tree of groups, filled from `groups`, and the
// binds that put it in place for the program: the live files over their
// made-up places, then /proc/self's cgroup and mountinfo (which the child,
// mounting them, reaches as its own /proc/PID). Removed after the run.
std::string Make_Up_Groups(const Made_Up_Groups& groups, const Memory_Cgroup* cgroup,
                           std::vector<Child_Setup::Bind>& binds) {
  char name[] = "/tmp/marrowquint-groups-XXXXXX";
  if (mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp failed");
  const std::filesystem::path folder = name;
  const std::filesystem::path tree = folder / "tree";
  std::filesystem::create_directories(tree);
  const auto write = [](const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    if (!Write_Whole_File(path, text)) {
      throw std::runtime_error("writing " + path.string() + " failed");
    }
  };
  for (const Made_Up_File& file : groups.files) {
    write(tree / file.path, file.text);
    if (file.live) {
      if (cgroup == nullptr) throw std::invalid_argument("a live file needs a real group");
      binds.push_back({cgroup->File(*file.live), (tree / file.path).string()});
    }
  }
  std::string mountinfo = groups.mountinfo;
  for (std::size_t at; (at = mountinfo.find("{tree}")) != std::string::npos;) {
    mountinfo.replace(at, 6, tree.string());
  }
  write(folder / "cgroup", groups.cgroup);
  write(folder / "mountinfo", mountinfo);
  binds.push_back({(folder / "cgroup").string(), "/proc/self/cgroup"});
  binds.push_back({(folder / "mountinfo").string(), "/proc/self/mountinfo"});
  return folder.string();
}

// The mounts that make `path` missing from its folder, with `side` an
// empty folder: the folder is bound to `side`, an empty tmpfs hides it, and
// `others`, of the folder's entries, are bound back into it from `side`,
// each over an empty file. `side` is let go again, so that the mount table
// shows no second mount of the hierarchy, nor of /proc.
void Make_Missing(const std::filesystem::path& path, const std::filesystem::path& side,
                  const std::vector<std::string>& others,
                  std::vector<Child_Setup::Mount_Step>& steps) {
  using Step = Child_Setup::Mount_Step;
  const std::filesystem::path folder = path.parent_path();
  steps.push_back({Step::Bind, side.string(), folder.string()});
  steps.push_back({Step::Tmpfs, folder.string(), ""});
  for (const std::string& other : others) {
    const std::string back = (folder / other).string();
    steps.push_back({Step::Mount_Point, back, ""});
    steps.push_back({Step::Bind, back, (side / other).string()});
  }
  steps.push_back({Step::Detach, side.string(), ""});
}

// The folder of a run's fault, and the mounts that put it in place.
// Removed after the run.
std::string Prepare_Fault(const Run_Options& options, const Memory_Cgroup* cgroup,
                          std::vector<Child_Setup::Mount_Step>& steps) {
  using Step = Child_Setup::Mount_Step;
  if (options.hidden_folder != Hidden_Folder::None) {
    const bool proc = options.hidden_folder == Hidden_Folder::Proc;
    steps.push_back({Step::Tmpfs, proc ? "/proc" : "/sys/fs/cgroup", ""});
  }
  if (!options.file_fault) return "";
  const File_Fault& fault = *options.file_fault;
  if (options.made_up_groups || options.cgroup_namespace != Cgroup_Namespace::None) {
    throw std::invalid_argument("a file fails only in the program's real groups");
  }
  if (fault.kind == Fault_Kind::Refused && !options.as_unprivileged_user) {
    throw std::invalid_argument("root reads a file of mode 0000: a refused file needs a user");
  }
  const std::filesystem::path path = Fault_Path(fault, cgroup);
  char name[] = "/tmp/marrowquint-fault-XXXXXX";
  if (mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp failed");
  const std::filesystem::path folder = name;
  if (fault.kind != Fault_Kind::Missing) {
    const std::filesystem::path text = folder / "text";
    if (!Write_Whole_File(text.string(), Fault_Text(fault.kind))) {
      throw std::runtime_error("writing " + text.string() + " failed");
    }
    if (fault.kind == Fault_Kind::Refused) chmod(text.c_str(), 0);
    steps.push_back({Step::Bind, path.string(), text.string()});
    return folder.string();
  }
  const std::filesystem::path side = folder / "side";
  std::filesystem::create_directory(side);
  std::vector<std::string> others;
  if (std::holds_alternative<Process_File>(fault.file)) {
    // /proc/self is the child's /proc/PID (the kernel follows the link),
    // which the program's is after the exec; of its files, the other one
    // that the program reads comes back.
    others.push_back(path.filename() == "cgroup" ? "mountinfo" : "cgroup");
  } else {
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path())) {
      if (!entry.is_regular_file()) throw std::invalid_argument("a group with groups inside it");
      if (entry.path().filename() != path.filename()) others.push_back(entry.path().filename());
    }
  }
  Make_Missing(path, side, others, steps);
  return folder.string();
}

void Set_Up_Streams(Child_Setup& setup) {
  const Run_Options& options = setup.options;
  switch (options.input_kind) {
    case Input_Kind::Pipe:
    case Input_Kind::Late_Nonblocking_Pipe:
      Give_Pipe_End(0, setup.input_pipe, 0);
      break;
    case Input_Kind::Regular_File:
      Redirect(0, setup.in_path.c_str(), O_RDONLY);
      break;
    case Input_Kind::Closed:
      Redirect(0, nullptr, 0);
      break;
    case Input_Kind::Directory:
      Redirect(0, "/", O_RDONLY);
      break;
  }
  if (setup.output_piped) {
    Give_Pipe_End(1, setup.output_pipe, 1);
  } else if (options.output_kind == Output_Kind::Captured) {
    Redirect(1, setup.out_path.c_str(), O_WRONLY | O_TRUNC);
  } else {
    Redirect(1, options.output_kind == Output_Kind::Full ? "/dev/full" : nullptr, O_WRONLY);
  }
  switch (options.error_kind) {
    case Error_Kind::Captured:
      Redirect(2, setup.err_path.c_str(), O_WRONLY | O_TRUNC);
      break;
    case Error_Kind::Closed:
      Redirect(2, nullptr, 0);
      break;
    case Error_Kind::Pipe:
    case Error_Kind::Full_Nonblocking_Pipe:
      Give_Pipe_End(2, setup.error_pipe, 1);
      break;
  }
}

[[noreturn]] void Exec_Child(Child_Setup& setup) {
  const Run_Options& options = setup.options;
  Set_Up_Streams(setup);
  if (setup.cgroup != nullptr && !setup.cgroup->Join()) _exit(121);
  Enter_Cgroup_Namespace(setup);
  Enter_Made_Up_Groups(setup);
  Inject_Fault(setup);
  // A program that a test ends by a signal leaves no core file behind.
  Set_Limit(RLIMIT_CORE, rlim_t{0});
  // Kept across the exec: the program (or its emulator) gets no transparent
  // huge page, as on a kernel that has them off or none.
  if (setup.huge_pages_off && prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) != 0) _exit(119);
  // Kept across the exec too, for a Windows program's loader: no address
  // randomisation, so that its heap starts at the same place every time.
  // Wine64 without a preloader reserves its fixed ranges only after its C
  // library has grown the heap with brk, and a randomised heap may already
  // cover wine's shared user data page at 0x7ffe0000: wine then exits 1
  // before the program runs, about once in 7,000 starts. The other bits of
  // the personality stay as they are.
  if (setup.fixed_addresses) {
    const int current = personality(0xffffffff);
    if (current < 0 || personality(static_cast<unsigned long>(current) | ADDR_NO_RANDOMIZE) < 0) {
      _exit(117);
    }
  }
  Set_Limit(RLIMIT_STACK, options.stack_limit);
  Set_Limit(RLIMIT_FSIZE, options.file_size_limit);
  Set_Limit(RLIMIT_AS, options.address_space_limit);
  Set_Limit(RLIMIT_DATA, options.data_limit);
  if (options.as_unprivileged_user && getuid() == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(125);
  }
  signal(SIGPIPE, SIG_DFL);
  Set_Signals(options);
  if (!setup.filter.empty()) Refuse(setup.filter);
  // Last: the runner itself must not run out of descriptors.
  Set_Limit(RLIMIT_NOFILE, options.descriptor_limit);
  execv(setup.command_file.c_str(), setup.argv.data());
  _exit(127);
}

enum class Stream { Output, Error };

// A pipe the runner reads what the program writes from: as it comes, or
// only from when it is drained on.
struct Reader {
  Stream stream;
  int descriptor;
  std::string* text;
  std::size_t filled;  // bytes put in before the program started
  bool reading;
  std::size_t Received() const { return text->size() > filled ? text->size() - filled : 0; }
};

// What the runner does once the program waits for a stream.
enum class Waiting_Action { Drain_Output, Feed_Input, Drain_Error };

// One run, from the exec on: reads the program's pipes, and acts on the
// events the options name, each at its event.
class Session {
 public:
  Session(const Run_Options& options, pid_t child)
      : options_(options), child_(child), exit_descriptor_(Exit_Descriptor(child)) {}
  ~Session() {
    if (exit_descriptor_ >= 0) close(exit_descriptor_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void Read(Reader reader) { readers_.push_back(reader); }
  void Feed(int descriptor) { input_ = descriptor; }
  void When_Waiting(Waiting_Action action) { actions_.push_back(action); }

  void Run() {
    if (input_ >= 0 && options_.input_kind == Input_Kind::Pipe) {
      Write_All(input_, options_.input);
      const bool kept_open =
          (options_.sent_signal && options_.sent_signal->input_after_signal) ||
          options_.output_event;
      if (!kept_open) Close_Input();
    }
    while (Has_Work()) {
      Read_What_Is_Ready();
      Act_On_Signal();
      Act_On_Output();
      Act_On_Waiting();
    }
    Close_Input();
  }

 private:
  bool Has_Work() const {
    return !actions_.empty() || signal_state_ == Signal_State::Sent ||
           std::any_of(readers_.begin(), readers_.end(),
                       [](const Reader& reader) { return reader.reading; });
  }

  // Waits for what the program writes, or for its end. The kernel offers no
  // event for a process that blocks in a system call, nor for a signal
  // that it takes: while one of those is due (an action waiting for the
  // program to wait, a signal sent), the wait is a short one, and /proc is
  // looked at again after it.
  void Read_What_Is_Ready() {
    std::vector<pollfd> ready;
    std::vector<Reader*> polled;
    for (Reader& reader : readers_) {
      if (!reader.reading) continue;
      ready.push_back({reader.descriptor, POLLIN, 0});
      polled.push_back(&reader);
    }
    const bool watching = !actions_.empty() || signal_state_ == Signal_State::Sent;
    const bool exit_watched = watching && exit_descriptor_ >= 0 && !ended_;
    if (exit_watched) ready.push_back({exit_descriptor_, POLLIN, 0});
    if (poll(ready.data(), ready.size(), watching ? 2 : -1) <= 0) return;
    if (exit_watched && ready.back().revents != 0) ended_ = true;
    for (std::size_t index = 0; index < polled.size(); ++index) {
      if (ready[index].revents == 0) continue;
      char buffer[4096];
      const ssize_t count = read(polled[index]->descriptor, buffer, sizeof buffer);
      if (count > 0) {
        polled[index]->text->append(buffer, static_cast<std::size_t>(count));
      } else {
        close(polled[index]->descriptor);
        polled[index]->reading = false;
      }
    }
  }

  void Act_On_Signal() {
    if (!options_.sent_signal) return;
    const Sent_Signal& sent = *options_.sent_signal;
    if (signal_state_ == Signal_State::Due && Output_Received() >= sent.after_output.size()) {
      kill(child_, sent.number);
      signal_state_ = Signal_State::Sent;
    }
    if (signal_state_ == Signal_State::Sent &&
        (!Is_Signal_Pending(child_, sent.number) || ended_ || Has_Ended(child_))) {
      signal_state_ = Signal_State::Delivered;
      if (input_ >= 0 && sent.input_after_signal) Write_All(input_, *sent.input_after_signal);
      Close_Input();
    }
  }

  void Act_On_Output() {
    if (!options_.output_event || output_event_done_) return;
    const Output_Event& event = *options_.output_event;
    if (Output_Received() < event.after_output.size()) return;
    output_event_done_ = true;
    event.action(child_);
    if (input_ >= 0) Write_All(input_, event.input_after);
    Close_Input();
  }

  // Each action waits for the program to wait for its stream: to read
  // standard input, or to write standard output or standard error; the
  // actions are taken in whichever order the program waits. A wait that
  // cannot be read throws (Unreadable_Wait).
  void Act_On_Waiting() {
    if (actions_.empty()) return;
    if (ended_ || Has_Ended(child_)) {
      while (!actions_.empty()) Do_Action(actions_.begin());
      return;
    }
    for (auto action = actions_.begin(); action != actions_.end(); ++action) {
      if (Program_Waits_For(*action) == Stream_Wait::Yes) {
        Do_Action(action);
        return;
      }
    }
  }

  Stream_Wait Program_Waits_For(Waiting_Action action) const {
    switch (action) {
      case Waiting_Action::Feed_Input:
        return Waiting_For(child_, 0, Wait_Direction::Read);
      case Waiting_Action::Drain_Output:
        return Waiting_For(child_, 1, Wait_Direction::Write);
      case Waiting_Action::Drain_Error:
        return Waiting_For(child_, 2, Wait_Direction::Write);
    }
    return Stream_Wait::No;
  }

  void Do_Action(std::deque<Waiting_Action>::iterator chosen) {
    const Waiting_Action action = *chosen;
    actions_.erase(chosen);
    switch (action) {
      case Waiting_Action::Feed_Input:
        if (input_ >= 0) Write_All(input_, options_.input);
        Close_Input();
        break;
      case Waiting_Action::Drain_Output:
      case Waiting_Action::Drain_Error: {
        const Stream drained =
            action == Waiting_Action::Drain_Output ? Stream::Output : Stream::Error;
        for (Reader& reader : readers_) reader.reading |= reader.stream == drained;
        break;
      }
    }
  }

  std::size_t Output_Received() const {
    for (const Reader& reader : readers_) {
      if (reader.stream == Stream::Output) return reader.Received();
    }
    return 0;
  }

  void Close_Input() {
    if (input_ >= 0) close(input_);
    input_ = -1;
  }

  enum class Signal_State { Due, Sent, Delivered };

  const Run_Options& options_;
  pid_t child_;
  std::vector<Reader> readers_;
  std::deque<Waiting_Action> actions_;
  int exit_descriptor_;
  bool ended_ = false;  // as the exit descriptor told
  int input_ = -1;
  bool output_event_done_ = false;
  Signal_State signal_state_ = Signal_State::Due;
};

// Takes the first prompt from the pipe, then goes away before the program
// is fed.
std::string Take_Prompt_And_Leave(int descriptor) {
  char prompt[25];
  std::size_t taken = 0;
  while (taken < sizeof prompt) {
    const ssize_t count = read(descriptor, prompt + taken, sizeof prompt - taken);
    if (count <= 0) break;
    taken += static_cast<std::size_t>(count);
  }
  close(descriptor);
  return {prompt, taken};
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

std::string Namespace_Init_Unavailable() {
  const pid_t child = Start_Child(true);
  if (child < 0) return "no PID namespace can be made here (root is needed)";
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return "";
}

std::string Made_Up_Groups_Unavailable() {
  const pid_t child = fork();
  if (child < 0) return "no process can be made";
  if (child == 0) _exit(unshare(CLONE_NEWNS) == 0 ? 0 : 1);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0
             ? ""
             : "no mount namespace can be made here (root is needed)";
}

std::string Fault_Text(Fault_Kind kind) {
  switch (kind) {
    case Fault_Kind::Missing:
    case Fault_Kind::Refused:
    case Fault_Kind::Empty:
      return "";
    case Fault_Kind::Garbage:
      return "garbage\n";
    case Fault_Kind::Past_Buffer:
      return std::string(69999, '1') + "\n";
    case Fault_Kind::Past_64_Bits:
      return "18446744073709551616\n";
  }
  return "";
}

std::string Fault_Path(const File_Fault& fault, const Memory_Cgroup* group) {
  if (const Process_File* file = std::get_if<Process_File>(&fault.file)) {
    return *file == Process_File::Groups ? "/proc/self/cgroup" : "/proc/self/mountinfo";
  }
  if (group == nullptr) throw std::invalid_argument("a group's file fails only in a real group");
  const std::string path = group->File(std::get<Group_File>(fault.file));
  if (path.empty()) throw std::invalid_argument("no such file in this cgroup version");
  return path;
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

namespace {

// The temporary files and folders of one run.
void Remove_Run_Files(const Child_Setup& setup, const std::string& copy,
                      const std::vector<std::string>& folders) {
  for (const std::string& path : {setup.out_path, setup.err_path, setup.in_path, copy}) {
    if (!path.empty()) unlink(path.c_str());
  }
  for (const std::string& folder : folders) {
    if (!folder.empty()) std::filesystem::remove_all(folder);
  }
}

// MARROWQUINT_HUGE_PAGES=off: every program runs with transparent huge
// pages off, whatever the machine's setting (make HUGE_PAGES=off).
bool Huge_Pages_Off() {
  const char* setting = std::getenv("MARROWQUINT_HUGE_PAGES");
  return setting != nullptr && std::string_view(setting) == "off";
}

}  // namespace

Run_Result Run_Program(const std::string& program_path, const Run_Options& options) {
  signal(SIGPIPE, SIG_IGN);
  const bool drops_root = options.as_unprivileged_user && getuid() == 0;
  const std::string copy = drops_root ? Copy_Runnable_By_Anyone(program_path) : "";
  std::unique_ptr<Memory_Cgroup> own_cgroup;
  if (options.memory_limit) {
    own_cgroup = std::make_unique<Memory_Cgroup>(*options.memory_limit);
    if (!own_cgroup->Usable()) throw std::runtime_error(Memory_Cgroup_Unavailable());
  }
  const Memory_Cgroup* cgroup = options.group != nullptr ? options.group : own_cgroup.get();

  Child_Setup setup(options);
  setup.words = Words(std::getenv("MARROWQUINT_RUNNER"));
  setup.words.push_back(drops_root ? copy : program_path);
  setup.words.insert(setup.words.end(), options.arguments.begin(), options.arguments.end());
  setup.command_file = Command_File(setup.words.front());
  for (std::string& word : setup.words) setup.argv.push_back(word.data());
  setup.argv.push_back(nullptr);
  setup.out_path = Temporary_File("");
  setup.err_path = Temporary_File("");
  if (options.input_kind == Input_Kind::Regular_File) setup.in_path = Temporary_File(options.input);
  setup.filter = options.refused_calls.empty() ? std::vector<sock_filter>{}
                                               : Refusing_Filter(options.refused_calls);
  setup.cgroup = cgroup;
  setup.huge_pages_off = Huge_Pages_Off();
  setup.fixed_addresses = Is_Target(Windows);
  const std::vector<std::string> run_folders = {
      options.made_up_groups ? Make_Up_Groups(*options.made_up_groups, cgroup, setup.binds) : "",
      Prepare_Fault(options, cgroup, setup.fault_mounts)};
  const bool input_piped = options.input_kind == Input_Kind::Pipe ||
                           options.input_kind == Input_Kind::Late_Nonblocking_Pipe;
  // A signal is sent on the program's output, which is read as it comes.
  setup.output_piped = options.output_kind == Output_Kind::Reader_Gone_After_Prompt ||
                       options.output_kind == Output_Kind::Full_Nonblocking_Pipe ||
                       (options.output_kind == Output_Kind::Captured &&
                        (options.sent_signal || options.output_event));
  const bool error_piped = options.error_kind == Error_Kind::Full_Nonblocking_Pipe ||
                           options.error_kind == Error_Kind::Pipe;
  if ((input_piped && pipe2(setup.input_pipe, O_CLOEXEC) != 0) ||
      (setup.output_piped && pipe2(setup.output_pipe, O_CLOEXEC) != 0) ||
      (error_piped && pipe2(setup.error_pipe, O_CLOEXEC) != 0)) {
    throw std::runtime_error("pipe");
  }
  if (options.input_kind == Input_Kind::Late_Nonblocking_Pipe) {
    fcntl(setup.input_pipe[0], F_SETFL, fcntl(setup.input_pipe[0], F_GETFL) | O_NONBLOCK);
  }
  const std::size_t output_filled = options.output_kind == Output_Kind::Full_Nonblocking_Pipe
                                        ? Fill_Nonblocking_Pipe(setup.output_pipe)
                                        : 0;
  const std::size_t error_filled = options.error_kind == Error_Kind::Full_Nonblocking_Pipe
                                       ? Fill_Nonblocking_Pipe(setup.error_pipe)
                                       : 0;
  // Closed by the exec: once it reads as ended, the program (or its runner)
  // is running, and a signal sent reaches it, not this process's copy.
  int exec_pipe[2] = {-1, -1};
  if (pipe2(exec_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");

  const pid_t child = Start_Child(options.as_namespace_init);
  if (child < 0) throw std::runtime_error("the program's process could not be made");
  if (child == 0) {
    close(exec_pipe[0]);
    Exec_Child(setup);
  }

  Run_Result result;
  close(exec_pipe[1]);
  char ignored;
  while (read(exec_pipe[0], &ignored, 1) > 0) {
  }
  close(exec_pipe[0]);
  if (input_piped) close(setup.input_pipe[0]);
  if (setup.output_piped) close(setup.output_pipe[1]);
  if (error_piped) close(setup.error_pipe[1]);

  Session session(options, child);
  std::string out_drained, err_drained;
  if (input_piped) session.Feed(setup.input_pipe[1]);
  if (options.output_kind == Output_Kind::Reader_Gone_After_Prompt) {
    result.out = Take_Prompt_And_Leave(setup.output_pipe[0]);
  } else if (setup.output_piped) {
    const bool full = options.output_kind == Output_Kind::Full_Nonblocking_Pipe;
    session.Read({Stream::Output, setup.output_pipe[0], &out_drained, output_filled, !full});
    if (full) session.When_Waiting(Waiting_Action::Drain_Output);
  }
  if (options.input_kind == Input_Kind::Late_Nonblocking_Pipe) {
    session.When_Waiting(Waiting_Action::Feed_Input);
  }
  if (error_piped) {
    const bool full = options.error_kind == Error_Kind::Full_Nonblocking_Pipe;
    session.Read({Stream::Error, setup.error_pipe[0], &err_drained, error_filled, !full});
    if (full) session.When_Waiting(Waiting_Action::Drain_Error);
  }
  try {
    session.Run();
  } catch (const std::exception&) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    Remove_Run_Files(setup, copy, run_folders);
    throw;
  }

  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  if (options.output_kind == Output_Kind::Captured && !setup.output_piped) {
    result.out = Read_Whole_File(setup.out_path);
  } else if (setup.output_piped && options.output_kind != Output_Kind::Reader_Gone_After_Prompt) {
    result.out = out_drained.substr(std::min(output_filled, out_drained.size()));
  }
  result.err = error_piped ? err_drained.substr(std::min(error_filled, err_drained.size()))
                           : Read_Whole_File(setup.err_path);
  Remove_Run_Files(setup, copy, run_folders);
  return result;
}

}  // namespace testing_support
