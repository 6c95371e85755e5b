// The fault handler on Windows: processor faults arrive as structured
// exceptions. A vectored handler, registered first, sees each fault before
// any frame-based handler could; since nothing in the program handles a
// fault itself, that is the same as a handler on the process entry's own
// frame, which never declines one. What the vectored handler lets
// pass and nothing handles comes to the unhandled-exception filter, which
// takes it the same way.
//
// A fault may leave almost no stack: after a real stack overflow wine hands
// the handler little more than a page. So the handler runs the error path
// (classification, clean-up, report, exit) on a fiber of its own, as the
// POSIX handler runs on an alternate stack. The stack guard normally stops
// the recursion long before a real overflow.
#include <windows.h>

#include <cstdint>

#include "errors/fault_handler.h"
#include "errors/fault_table.h"
#include "errors/raise.h"

namespace errors {

namespace {

void* error_path_fiber = nullptr;
const EXCEPTION_RECORD* pending_fault = nullptr;
bool on_error_path = false;

// Whether the address can be read, as IsBadCodePtr would report it, but
// found by asking for the page's state: IsBadCodePtr probes by reading, and
// the fault of a failed probe would come back to this very handler.
bool Is_Readable(std::uintptr_t address) {
  MEMORY_BASIC_INFORMATION region{};
  if (VirtualQuery(reinterpret_cast<const void*>(address), &region, sizeof region) == 0) {
    return false;
  }
  constexpr DWORD Readable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                             PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
  return region.State == MEM_COMMIT && (region.Protect & Readable) != 0 &&
         (region.Protect & PAGE_GUARD) == 0;
}

Fault_Code Code_Of(DWORD code) {
  switch (code) {
    case EXCEPTION_STACK_OVERFLOW:
      return Fault_Code::Stack_Overflow;
    case EXCEPTION_ACCESS_VIOLATION:
      return Fault_Code::Access_Violation;
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
      return Fault_Code::Int_Divide_By_Zero;
    case EXCEPTION_INT_OVERFLOW:
      return Fault_Code::Int_Overflow;
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
      return Fault_Code::Array_Bounds_Exceeded;
    case EXCEPTION_DATATYPE_MISALIGNMENT:
      return Fault_Code::Datatype_Misalignment;
    case EXCEPTION_PRIV_INSTRUCTION:
      return Fault_Code::Priv_Instruction;
    case EXCEPTION_SINGLE_STEP:
      return Fault_Code::Single_Step;
    case EXCEPTION_INVALID_DISPOSITION:
      return Fault_Code::Invalid_Disposition;
    case EXCEPTION_NONCONTINUABLE_EXCEPTION:
      return Fault_Code::Noncontinuable_Exception;
    default:
      return Fault_Code::Other;
  }
}

// A vectored handler also sees the exceptions that software raises and
// handles for itself, such as the C++ exceptions of the error machinery
// (customer codes) and debugger notices (success, information and warning
// severities). Those pass by; a fault is a code of the table or any other
// system code of error severity.
bool Is_Fault(DWORD code) {
  constexpr DWORD Severity_Mask = 0xC0000000;
  constexpr DWORD Severity_Error = 0xC0000000;
  constexpr DWORD Customer_Bit = 0x20000000;
  if (Code_Of(code) != Fault_Code::Other) return true;
  return (code & Severity_Mask) == Severity_Error && (code & Customer_Bit) == 0;
}

Fault_Outcome Outcome_Of(const EXCEPTION_RECORD& record) {
  const Fault_Code code = Code_Of(record.ExceptionCode);
  std::uintptr_t address = 0;
  bool page_above_accessible = false;
  if (code == Fault_Code::Access_Violation && record.NumberParameters >= 2) {
    address = static_cast<std::uintptr_t>(record.ExceptionInformation[1]);
    page_above_accessible = Is_Readable(address + 4096);
  }
  return Classify_Fault(code, address, page_above_accessible);
}

// A fault that takes this path reaches no handler: it runs on the error
// path's fiber, from whose stack no handler's frame can be unwound to (or,
// without a fiber, from inside the exception dispatcher). It ends in
// Last_Chance_Handler and exit(1): control never returns to the dispatcher.
[[noreturn]] void Raise_For_Fault(const EXCEPTION_RECORD& record) {
  const Fault_Outcome outcome = Outcome_Of(record);
  Raise_Past_Handlers(outcome.kind, outcome.message);
}

void CALLBACK Run_Error_Path(void*) {
  on_error_path = true;
  Raise_For_Fault(*pending_fault);
}

// The record stays valid on the faulting stack, which is never unwound.
[[noreturn]] void Take_Fault(const EXCEPTION_RECORD& record) {
  if (error_path_fiber == nullptr || on_error_path) {
    Raise_For_Fault(record);  // no fiber, or a fault on the error path itself
  }
  pending_fault = &record;
  SwitchToFiber(error_path_fiber);
  __builtin_unreachable();  // the error path ends the process
}

// A fault that a handler of the program takes (one inside the clean-up's
// reach) is raised on the faulting thread's own stack, not from within the
// exception dispatcher: the thread resumes in Raise_Taken_Fault as though
// the faulting instruction had called it, and the raise unwinds from there
// through the faulting frame (the program is built with
// -fnon-call-exceptions) to the handler.
Fault_Outcome taken_fault;

[[noreturn, gnu::force_align_arg_pointer]] void Raise_Taken_Fault() {
  Raise_From_Signal_Handler(taken_fault.kind, taken_fault.message);
}

// Whether a raise can unwind from the faulting instruction. 64-bit Windows
// unwinds every frame, the system's included, from the tables each module
// carries. On 32-bit Windows the program unwinds with the tables of its own
// code alone, so a fault in a system library (in the C runtime's fputc, say)
// cannot reach a handler: it is reported as it is, unhandled.
bool Can_Unwind_From(const CONTEXT& context) {
#if defined(_WIN64)
  static_cast<void>(context);
  return true;
#else
  HMODULE module = nullptr;
  const DWORD flags =
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
  return GetModuleHandleExW(flags, reinterpret_cast<LPCWSTR>(context.Eip), &module) != 0 &&
         module == GetModuleHandleW(nullptr);
#endif
}

// The return address is one past the faulting instruction's first byte, so
// that an unwinder, which looks one byte before a return address, finds the
// faulting instruction itself.
void Resume_In_Raise(CONTEXT& context) {
#if defined(_WIN64)
  context.Rsp -= sizeof(DWORD64);
  *reinterpret_cast<DWORD64*>(context.Rsp) = context.Rip + 1;
  context.Rip = reinterpret_cast<DWORD64>(&Raise_Taken_Fault);
#else
  context.Esp -= sizeof(DWORD);
  *reinterpret_cast<DWORD*>(context.Esp) = context.Eip + 1;
  context.Eip = reinterpret_cast<DWORD>(&Raise_Taken_Fault);
#endif
}

LONG CALLBACK SEH_Error_Handler(EXCEPTION_POINTERS* exception) {
  const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
  if (!Is_Fault(record.ExceptionCode)) return EXCEPTION_CONTINUE_SEARCH;
  const Fault_Outcome outcome = Outcome_Of(record);
  // An exhausted stack has no room for the raise; it goes to the fiber.
  if (record.ExceptionCode != EXCEPTION_STACK_OVERFLOW && Is_Taken_By_A_Handler(outcome.kind) &&
      Can_Unwind_From(*exception->ContextRecord)) {
    taken_fault = outcome;
    Resume_In_Raise(*exception->ContextRecord);
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  Take_Fault(record);
}

LONG CALLBACK Unhandled_Exception_Filter(EXCEPTION_POINTERS* exception) {
  Take_Fault(*exception->ExceptionRecord);
}

}  // namespace

void Install_SEH_Handler() {
  // A fault that still escaped would otherwise start a debugger or show a
  // dialog; ending the process is all that is wanted.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  if (ConvertThreadToFiber(nullptr) != nullptr) {
    error_path_fiber = CreateFiberEx(Fault_Handler_Stack_Size, Fault_Handler_Stack_Size, 0,
                                     Run_Error_Path, nullptr);
  }
  // Without it no fault would be reported: the program does not start.
  if (AddVectoredExceptionHandler(1, SEH_Error_Handler) == nullptr) {
    Raise_Exception(&Program_Error,
                    "fault handler not installed: AddVectoredExceptionHandler failed");
  }
  SetUnhandledExceptionFilter(Unhandled_Exception_Filter);
}

}  // namespace errors
