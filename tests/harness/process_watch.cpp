#include "tests/harness/process_watch.h"

#include <sys/syscall.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>

namespace testing_support {

namespace {

bool Is_Wait_For_Streams(long system_call) {
  switch (system_call) {
#if defined(SYS_select)
    case SYS_select:
#endif
#if defined(SYS_poll)
    case SYS_poll:
#endif
    case SYS_pselect6:
    case SYS_ppoll:
      return true;
    default:
      return false;
  }
}

// A pending-signal mask of /proc/PID/status ("SigPnd:" or "ShdPnd:"), in hex.
bool Mask_Has(const std::string& hex, int signal_number) {
  const unsigned long long mask = std::stoull(hex, nullptr, 16);
  return (mask >> (signal_number - 1)) & 1;
}

}  // namespace

bool Is_Waiting_For_A_Stream(pid_t process) {
  std::ifstream file("/proc/" + std::to_string(process) + "/syscall");
  long system_call = -1;
  return file >> system_call && Is_Wait_For_Streams(system_call);
}

bool Is_Signal_Pending(pid_t process, int signal_number) {
  std::ifstream file("/proc/" + std::to_string(process) + "/status");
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

}  // namespace testing_support
