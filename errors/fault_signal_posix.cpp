/*
 * Translates a POSIX signal into the fault table's code, using the signal number first and then,
 * for SIGSEGV and SIGFPE, the details in siginfo_t.
 */
#include <cstdint>

#include "errors/fault_signal.h"
#include "stack/stack_guard.h"

namespace errors {

bool Is_Processor_Fault(const siginfo_t& info) { return info.si_code > 0; }

Fault_Code Fault_Code_Of(int signal_number, const siginfo_t& info) {
  switch (signal_number) {
    case SIGSEGV:
      // The guard is recognised by the accessed address alone.
      return stack::Is_Stack_Guard_Address(reinterpret_cast<std::uintptr_t>(info.si_addr))
                 ? Fault_Code::Stack_Overflow
                 : Fault_Code::Access_Violation;
    case SIGFPE:
      if (info.si_code == FPE_INTDIV) return Fault_Code::Int_Divide_By_Zero;
      if (info.si_code == FPE_INTOVF) return Fault_Code::Int_Overflow;
      // Floating-point faults, such as FPE_FLTDIV, end here.
      return Fault_Code::Other;
    case SIGBUS:
      return Fault_Code::Datatype_Misalignment;
    case SIGILL:
      return Fault_Code::Priv_Instruction;
    case SIGTRAP:
      return Fault_Code::Single_Step;
    // SIGSYS has no case and becomes Other.
    default:
      return Fault_Code::Other;
  }
}

}  // namespace errors
