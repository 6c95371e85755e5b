// Runs a built program as a separate process, as a user or a script would:
// standard input from a pipe, a regular file, or not there at all; standard
// output and standard error captured byte for byte, or unwritable. And as a
// hostile environment would: streams left non-blocking, resource limits, a
// memory control group, blocked, ignored or pending signals, a signal sent
// from outside, system calls that the system refuses, the first process of
// a PID namespace, files of its memory control group that fail.
//
// Whatever the runner does while the program runs, it does on an event,
// never after a while: once the program's output has arrived, or once the
// program waits for a stream (as /proc shows it). So a slow start (an
// emulator, a loaded machine) changes nothing but the time a run takes.
// The programs it starts dump no core.
#pragma once

#include <sys/resource.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tests/harness/memory_cgroup.h"

namespace testing_support {

enum class Input_Kind {
  Pipe,
  Regular_File,
  Closed,
  Directory,
  Late_Nonblocking_Pipe  // a non-blocking pipe, fed once the program waits for it
};
enum class Output_Kind {
  Captured,
  Closed,
  Full,                      // /dev/full: every write fails
  Reader_Gone_After_Prompt,  // a pipe whose reader takes 25 bytes and leaves
  Full_Nonblocking_Pipe      // a non-blocking pipe, full at the start, drained
                             // once the program waits on it; what the program
                             // wrote is captured
};
// Whether the program runs in a cgroup namespace of its own, whose root is
// the group it starts in (Run_Options::memory_limit or ::group): as a
// container's runtime makes one, with a mount of the memory controller's
// hierarchy of its own at the usual place (whose root is the namespace's),
// or without, seeing the host's mount, whose root lies above its own.
enum class Cgroup_Namespace { None, With_Its_Own_Mount, Without_Its_Own_Mount };

enum class Error_Kind {
  Captured,  // into a file
  Pipe,      // captured through a pipe (a file-size limit spares it)
  Closed,
  Full_Nonblocking_Pipe  // as Output_Kind::Full_Nonblocking_Pipe
};

// A signal that another process sends the program once its standard output
// has received as many bytes as `after_output` holds. With
// `input_after_signal`, standard input (a pipe) stays open until the signal
// has been delivered, so that the program may be waiting for more; then
// that text is written to it, and it is closed.
struct Sent_Signal {
  int number;
  std::string after_output;
  std::optional<std::string> input_after_signal;
};

// Something the test does once the program's standard output has received
// as many bytes as `after_output` holds, the program running on: standard
// input (a pipe) stays open until then, and `input_after` is written to it
// after the action, and it is closed.
struct Output_Event {
  std::string after_output;
  std::function<void(pid_t program)> action;
  std::string input_after;
};

// A file of a made-up tree of memory control groups: a text, or one of the
// files of the real group the program runs in (Run_Options::memory_limit or
// ::group), bound over it, which follows what the program and the group's
// other processes take.
struct Made_Up_File {
  std::string path;  // below the tree's folder
  std::string text;
  std::optional<Group_File> live;
};

// Memory control groups made up for the program alone (root only): in a
// mount namespace of its own, its /proc/self/cgroup and
// /proc/self/mountinfo read as these texts, and the tree's folder holds the
// groups' files. In the mount table, "{tree}" stands for the tree's folder.
struct Made_Up_Groups {
  std::string cgroup;
  std::string mountinfo;
  std::vector<Made_Up_File> files;
};

// A file of the program's own /proc/self: the memory control groups it is
// in (cgroup), and the mounts it sees (mountinfo).
enum class Process_File { Groups, Mounts };

// How a file the program reads fails, for real, in a mount namespace of the
// program's own (root only):
enum class Fault_Kind {
  Missing,       // no such file (ENOENT); the rest of its folder stays
  Refused,       // EACCES: a file of root's of mode 0000 in its place, and
                 // the program runs as an unprivileged user (which
                 // Run_Options::as_unprivileged_user must say)
  Empty,         // a file of no bytes in its place
  Garbage,       // "garbage\n"
  Past_Buffer,   // one line of 70,000 bytes, all digits
  Past_64_Bits,  // "18446744073709551616\n", 2^64
};

// One file of the program's own group (the real one it runs in,
// Run_Options::memory_limit or ::group) or of its /proc/self, and how it
// fails. Not with made-up groups nor a cgroup namespace.
struct File_Fault {
  std::variant<Group_File, Process_File> file;
  Fault_Kind kind;
};

// The text of the file put in the place of one that fails so: empty but
// for Garbage, Past_Buffer and Past_64_Bits.
std::string Fault_Text(Fault_Kind kind);

// The path of the file that fails, as the program reaches it. Throws
// std::invalid_argument for a group's file without a group, or one that
// the group's cgroup version does not have.
std::string Fault_Path(const File_Fault& fault, const Memory_Cgroup* group);

// A folder hidden under an empty tmpfs in a mount namespace of the
// program's own (root only): all of /proc, or /sys/fs/cgroup, where the
// memory controller's hierarchy is mounted.
enum class Hidden_Folder { None, Proc, Hierarchy };

// A system call that the system refuses with `error` (a seccomp filter the
// runner installs before it starts the program; x86-64 Linux only), for
// every call or only for one whose argument number `argument_index` (from
// 0) is `argument`. With Ends_The_Process for an error, the call kills the
// program instead (SIGSYS): a run that completes never made it.
struct Refused_Call {
  static constexpr int Ends_The_Process = -1;
  long system_call;
  int error;
  std::optional<long> argument;
  int argument_index = 0;
};

struct Run_Options {
  std::vector<std::string> arguments;
  std::string input;
  Input_Kind input_kind = Input_Kind::Pipe;
  Output_Kind output_kind = Output_Kind::Captured;
  Error_Kind error_kind = Error_Kind::Captured;
  // Soft and hard limits: RLIMIT_STACK, RLIMIT_FSIZE, RLIMIT_AS,
  // RLIMIT_DATA (bytes) and RLIMIT_NOFILE (descriptors: 3 leaves none free).
  std::optional<rlim_t> stack_limit;
  std::optional<rlim_t> file_size_limit;
  std::optional<rlim_t> address_space_limit;
  std::optional<rlim_t> data_limit;
  std::optional<rlim_t> descriptor_limit;
  // The program runs in a memory control group of its own with this limit
  // (Memory_Cgroup_Unavailable() says where it cannot).
  std::optional<std::size_t> memory_limit;
  // Or a group the test made, which other runs may share.
  const Memory_Cgroup* group = nullptr;
  Cgroup_Namespace cgroup_namespace = Cgroup_Namespace::None;
  std::optional<Made_Up_Groups> made_up_groups;
  std::optional<File_Fault> file_fault;
  Hidden_Folder hidden_folder = Hidden_Folder::None;
  std::vector<int> blocked_signals;  // blocked when the program starts
  std::vector<int> ignored_signals;  // ignored when the program starts
  // Blocked, and pending when the program starts: each queued as the
  // processor would report its fault (code 1: a division by zero, an
  // unmapped address, ...).
  std::vector<int> pending_signals;
  std::optional<Sent_Signal> sent_signal;
  std::optional<Output_Event> output_event;
  std::vector<Refused_Call> refused_calls;
  bool as_unprivileged_user = false;  // drop root before exec, where running as root
  bool as_namespace_init = false;     // the first process of a new PID namespace (root only)
};

struct Run_Result {
  std::string out;
  std::string err;
  int exit_status = -1;  // -1 when ended by a signal
  int signal = 0;
};

// The program under test: the path in the environment variable if set, else
// `default_path`, the host's build. Throws std::invalid_argument when the
// variable is unset and the target under test (tests/harness/target.h) is
// not the host's: the host's program would not be that target's.
std::string Program_Path(const char* variable, const std::string& default_path);

// Runs the program; $MARROWQUINT_RUNNER, if set, is a command put in front
// of it (e.g. "qemu-aarch64 -L /usr/aarch64-linux-gnu" or a Windows program
// loader), its words separated by blanks. Runs may be made from several
// threads at once.
Run_Result Run_Program(const std::string& program, const Run_Options& options);

// Why no program can be run as the first process of a PID namespace here
// (that needs root); empty if it can.
std::string Namespace_Init_Unavailable();

// Why no program can be run with made-up memory control groups here (that
// needs root, for a mount namespace); empty if it can.
std::string Made_Up_Groups_Unavailable();

// The bytes that the target's program writes for the given text: its
// standard streams are text streams, whose LF is CR LF on Windows.
std::string Text_Mode(const std::string& text);

}  // namespace testing_support
