// What a running process is doing, as /proc shows it: the events that the
// runner waits for before it acts, instead of waiting a while.
#pragma once

#include <sys/types.h>

#include <stdexcept>

namespace testing_support {

enum class Wait_Direction { Read, Write };

enum class Stream_Wait {
  No,  // not blocked in select or poll for that descriptor
  Yes  // blocked in select or poll, and the descriptor is among those it waits on
};

// Thrown where the process is blocked in a call the runner cannot read: a
// number of a numbering it does not know, or a wait whose descriptor sets
// cannot be read. The message names the call. A test that waits for the
// program to wait fails at once then, rather than when its time runs out.
class Unreadable_Wait : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Whether the process is waiting in select or poll for `descriptor` to
// become ready for reading or writing: the system call it is blocked in
// and its arguments, from /proc/PID/syscall, and the descriptor sets it
// passed, from /proc/PID/mem; the call's number is read in the numbering of
// the process's own kind of program (tests/harness/call_numbering.h). An
// emulator in front of the program waits in the host's own call with the
// same descriptors, and a loader waits in these only once it runs the
// program. Throws Unreadable_Wait where the call cannot be read.
Stream_Wait Waiting_For(pid_t process, int descriptor, Wait_Direction direction);

// Whether the signal is still pending for the process: sent, and not yet
// delivered (nor discarded).
bool Is_Signal_Pending(pid_t process, int signal_number);

// Whether the process has ended (without reaping it).
bool Has_Ended(pid_t process);

// A descriptor that polls readable once the process has ended (a pidfd);
// -1 where the kernel has none (before Linux 5.3).
int Exit_Descriptor(pid_t process);

}  // namespace testing_support
