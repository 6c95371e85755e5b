// What a running process is doing, as /proc shows it: the events that the
// runner waits for before it acts, instead of waiting a while.
#pragma once

#include <sys/types.h>

namespace testing_support {

// Whether the process is waiting in select or poll (for a stream to become
// ready): the system call it is blocked in, from /proc/PID/syscall. An
// emulator or a loader in front of the program waits in these only once it
// runs the program.
bool Is_Waiting_For_A_Stream(pid_t process);

// Whether the signal is still pending for the process: sent, and not yet
// delivered (nor discarded).
bool Is_Signal_Pending(pid_t process, int signal_number);

// Whether the process has ended (without reaping it).
bool Has_Ended(pid_t process);

}  // namespace testing_support
