// The fault handler on POSIX systems: processor faults arrive as signals,
// handled on an alternate stack so that even an exhausted stack leaves room
// for the clean-up and the report.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>

#include "errors/fault_handler.h"
#include "errors/fault_table.h"
#include "errors/raise.h"
#include "errors/stack_guard.h"
#include "errors/stack_layout.h"

namespace errors {

namespace {

alignas(64) char alternate_stack[Fault_Handler_Stack_Size];

// A pipe into which the handler writes one byte from an address to learn
// whether that address is readable: write fails with EFAULT when it isn't.
int probe[2] = {-1, -1};

bool Is_Readable(std::uintptr_t address) {
  if (probe[1] < 0) return false;
  if (write(probe[1], reinterpret_cast<const void*>(address), 1) != 1) return false;
  char drained;
  return read(probe[0], &drained, 1) == 1;
}

Fault_Code Code_Of(int signal_number, const siginfo_t& info) {
  switch (signal_number) {
    case SIGSEGV:
      return Is_Stack_Guard_Address(reinterpret_cast<std::uintptr_t>(info.si_addr))
                 ? Fault_Code::Stack_Overflow
                 : Fault_Code::Access_Violation;
    case SIGFPE:
      if (info.si_code == FPE_INTDIV) return Fault_Code::Int_Divide_By_Zero;
      if (info.si_code == FPE_INTOVF) return Fault_Code::Int_Overflow;
      return Fault_Code::Other;
    case SIGBUS:
      return Fault_Code::Datatype_Misalignment;
    case SIGILL:
      return Fault_Code::Priv_Instruction;
    case SIGTRAP:
      return Fault_Code::Single_Step;
    default:
      return Fault_Code::Other;
  }
}

void SEH_Error_Handler(int signal_number, siginfo_t* info, void*) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  const Fault_Code code = Code_Of(signal_number, *info);
  const bool page_above_accessible =
      code == Fault_Code::Access_Violation && Is_Readable(address + 4096);
  const Fault_Outcome outcome = Classify_Fault(code, address, page_above_accessible);
  Raise_From_Signal_Handler(outcome.kind, outcome.message);
}

constexpr int Fault_Signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};

}  // namespace

void Install_SEH_Handler() {
  if (pipe(probe) == 0) {
    for (const int end : probe) fcntl(end, F_SETFL, O_NONBLOCK);
  }
  stack_t alternate{};
  alternate.ss_sp = alternate_stack;
  alternate.ss_size = sizeof alternate_stack;
  sigaltstack(&alternate, nullptr);

  struct sigaction action {};
  action.sa_sigaction = SEH_Error_Handler;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (const int signal_number : Fault_Signals) sigaction(signal_number, &action, nullptr);
}

}  // namespace errors
