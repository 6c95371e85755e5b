// How the POSIX fault handler reads a fault signal: whether the processor
// raised it for the instruction that was running, or a process sent it, and
// which fault of the fault table it stands for.
#pragma once

#include <signal.h>

#include "errors/fault_table.h"

namespace errors {

// The signals by which the processor reports faults.
inline constexpr int Fault_Signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};

// Whether the kernel raised the signal for a fault of the running
// instruction (a positive si_code), rather than a process sending it with
// kill, raise, tgkill or sigqueue (si_code 0 or negative). Only the first
// is a fault; the second ends the process as the signal's default action
// would.
bool Is_Processor_Fault(const siginfo_t& info);

// The fault of the table: SIGSEGV in the stack guard is a stack overflow,
// any other SIGSEGV an access violation; SIGFPE an integer division by zero
// or overflow by its code; SIGBUS a misaligned or otherwise unusable
// access; SIGILL an instruction the program may not run; SIGTRAP a trap or
// single step; anything else a fault the table does not name.
Fault_Code Fault_Code_Of(int signal_number, const siginfo_t& info);

}  // namespace errors
