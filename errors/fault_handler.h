// The fault handler: from its installation on, a processor fault becomes an
// error occurrence, raised through Raise_From_Signal_Handler with the kind
// and message of the fault table. The platform's part is in
// fault_handler_*.cpp. On Windows it is a structured exception handler; on
// POSIX systems, which have none, a handler of the fault signals (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGTRAP) on an alternate stack plays its part,
// under the same names.
#pragma once

#include <cstddef>

namespace errors {

// The fault handler's own stack: the alternate signal stack on POSIX, the
// error path's fiber on Windows. The error path runs on it after a fault:
// the clean-up, the report and the exit, or the unwinding to a handler.
inline constexpr std::size_t Fault_Handler_Stack_Size = 128 * 1024;

// Installs the fault handler for the rest of the process.
void Install_SEH_Handler();

}  // namespace errors
