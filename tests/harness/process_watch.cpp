#include "tests/harness/process_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/harness/call_numbering.h"
#include "tests/harness/whole_file.h"

namespace testing_support {

namespace {

// A system call a process is blocked in: its number and first arguments.
struct Blocked_Call {
  long number = -1;
  std::array<std::uint64_t, 6> arguments{};
};

// From /proc/PID/syscall: "NUMBER ARG0 ... ARG5 SP PC" while it is blocked
// in a call, "-1 SP PC" or "running" otherwise.
std::optional<Blocked_Call> Blocked_In(pid_t process) {
  std::istringstream file(Read_Whole_File("/proc/" + std::to_string(process) + "/syscall"));
  Blocked_Call call;
  if (!(file >> call.number) || call.number < 0) return std::nullopt;
  for (std::uint64_t& argument : call.arguments) {
    std::string word;
    if (!(file >> word)) return std::nullopt;
    try {
      argument = std::stoull(word, nullptr, 16);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return call;
}

// Reads `size` bytes of the process's memory at `address`; false where it
// cannot (no permission, an address that is not mapped).
bool Read_Memory(pid_t process, std::uint64_t address, void* bytes, std::size_t size) {
  if (address == 0 || address > static_cast<std::uint64_t>(INT64_MAX)) return false;
  const std::string path = "/proc/" + std::to_string(process) + "/mem";
  const int memory = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (memory < 0) return false;
  const ssize_t count = pread(memory, bytes, size, static_cast<off_t>(address));
  close(memory);
  return count == static_cast<ssize_t>(size);
}

// poll(fds, nfds, ...) and ppoll(fds, nfds, ...): whether one of the
// entries asks for the descriptor in that direction.
std::optional<bool> Polls_For(pid_t process, const Blocked_Call& call, int descriptor,
                              Wait_Direction direction) {
  const std::uint64_t count = call.arguments[1];
  if (count > 4096) return std::nullopt;
  std::vector<pollfd> entries(count);
  if (count != 0 && !Read_Memory(process, call.arguments[0], entries.data(),
                                 entries.size() * sizeof(pollfd))) {
    return std::nullopt;
  }
  const short wanted = direction == Wait_Direction::Read ? POLLIN : POLLOUT;
  for (const pollfd& entry : entries) {
    if (entry.fd == descriptor && (entry.events & wanted) != 0) return true;
  }
  return false;
}

// select(nfds, readfds, writefds, ...) and pselect6: whether the set of
// that direction holds the descriptor. A set is an array of bits, the
// lowest descriptor first; on a little-endian host that is byte by byte.
std::optional<bool> Selects_For(pid_t process, const Blocked_Call& call, int descriptor,
                                Wait_Direction direction) {
  if constexpr (std::endian::native != std::endian::little) return std::nullopt;
  if (static_cast<std::uint64_t>(descriptor) >= call.arguments[0]) return false;
  const std::uint64_t set = call.arguments[direction == Wait_Direction::Read ? 1 : 2];
  if (set == 0) return false;
  unsigned char byte = 0;
  if (!Read_Memory(process, set + static_cast<unsigned>(descriptor) / 8, &byte, 1)) {
    return std::nullopt;
  }
  return ((byte >> (descriptor % 8)) & 1) != 0;
}

// A pending-signal mask of /proc/PID/status ("SigPnd:" or "ShdPnd:"), in hex.
bool Mask_Has(const std::string& hex, int signal_number) {
  const unsigned long long mask = std::stoull(hex, nullptr, 16);
  return (mask >> (signal_number - 1)) & 1;
}

}  // namespace

Stream_Wait Waiting_For(pid_t process, int descriptor, Wait_Direction direction) {
  const std::optional<Blocked_Call> call = Blocked_In(process);
  if (!call) return Stream_Wait::No;
  const std::optional<Call_Numbering> numbering = Numbering_Of(process);
  if (!numbering) {
    throw Unreadable_Wait("process " + std::to_string(process) + ", " + Program_Kind_Of(process) +
                          ", is blocked in system call " + std::to_string(call->number) +
                          " of a numbering the runner does not know");
  }
  std::optional<bool> waits;
  const char* name = "";
  switch (Wait_Call_Of(*numbering, call->number)) {
    case Wait_Call::Poll:
      waits = Polls_For(process, *call, descriptor, direction);
      name = "poll";
      break;
    case Wait_Call::Select:
      waits = Selects_For(process, *call, descriptor, direction);
      name = "select";
      break;
    case Wait_Call::Other:
      return Stream_Wait::No;
  }
  if (!waits) {
    throw Unreadable_Wait("process " + std::to_string(process) + " is blocked in " + name +
                          " (system call " + std::to_string(call->number) +
                          "), and the descriptors it waits for cannot be read from /proc");
  }
  return *waits ? Stream_Wait::Yes : Stream_Wait::No;
}

bool Is_Signal_Pending(pid_t process, int signal_number) {
  std::istringstream file(Read_Whole_File("/proc/" + std::to_string(process) + "/status"));
  for (std::string line; std::getline(file, line);) {
    std::istringstream fields(line);
    std::string name, mask;
    fields >> name >> mask;
    if ((name == "SigPnd:" || name == "ShdPnd:") && Mask_Has(mask, signal_number)) return true;
  }
  return false;
}

bool Has_Ended(pid_t process) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(process), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == process;
}

int Exit_Descriptor(pid_t process) {
#if defined(SYS_pidfd_open)
  return static_cast<int>(syscall(SYS_pidfd_open, process, 0));
#else
  (void)process;
  return -1;
#endif
}

}  // namespace testing_support
