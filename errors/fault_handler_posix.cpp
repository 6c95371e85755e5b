// The fault handler on POSIX systems: processor faults arrive as signals,
// handled on an alternate stack so that even an exhausted stack leaves room
// for the clean-up and the report.
//
// The handler raises the fault's occurrence where the fault happened. When
// no handler takes it (the only case in the program, but for a fault within
// the clean-up), the last chance ends the process from here, on the
// alternate stack, without unwinding. When a handler does take it, the raise
// unwinds out of the signal handler through the faulting instruction: the
// program is compiled with -fnon-call-exceptions, which gives every
// instruction that can fault its place in the unwind tables, and the
// unwinder follows the kernel's signal frame.
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "errors/fault_handler.h"
#include "errors/fault_signal.h"
#include "errors/fault_table.h"
#include "errors/raise.h"
#include "stack/stack_layout.h"
#include "stack/stack_pointer.h"

namespace errors {

namespace {

// The alternate stack, with an inaccessible guard beyond its far end (below
// it where the stack grows down, above it where it grows up): an overrun
// faults there instead of overwriting what lies beyond. The guard is as
// large as the largest page, and lies on the page boundary in the array
// nearest its far end (a page-aligned array would make the linker align
// the whole zero-filled segment, and waste as much address space); the
// program is built so that no frame steps over it where the compiler can
// (-fstack-clash-protection, on stacks that grow down). So the array holds
// up to a page beyond the guard, the guard, and before it the stack at its
// full size, on every page size of the targets.
char alternate_stack[2 * stack::Largest_Page_Size + Fault_Handler_Stack_Size];

// Set while the start unblocks the fault signals: what arrives then was
// sent before the program started, and is no fault of the program's.
volatile sig_atomic_t taking_pending_signals = 0;

// The size of the kernel's signal mask, one bit for each signal in whole
// 64-bit words: 8 bytes, 16 on MIPS with its 127 signals. The kernel
// refuses any other size before it reads the mask. (_NSIG is the C
// library's, one more than its largest signal.)
constexpr std::size_t Kernel_Signal_Set_Size = (_NSIG - 1 + 63) / 64 * 8;

// Whether the bytes of a signal mask at the address (rounded down to the
// mask's size, so that they lie in one page) can be read, as the kernel
// finds when it copies a signal mask from there: EFAULT when they cannot.
// The invalid first argument makes the call fail after that copy in any
// case, so the mask never changes. No descriptor and no stream is
// involved, and the call never blocks, so no signal can interrupt it.
bool Is_Readable(std::uintptr_t address) {
  const auto aligned =
      reinterpret_cast<const void*>(address & ~std::uintptr_t{Kernel_Signal_Set_Size - 1});
  const int saved_errno = errno;
  const long result = syscall(SYS_rt_sigprocmask, ~0, aligned, nullptr, Kernel_Signal_Set_Size);
  const bool readable = result == 0 || errno != EFAULT;
  errno = saved_errno;
  return readable;
}

// The fault signals, as a set.
sigset_t Fault_Signal_Set() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal_number : Fault_Signals) sigaddset(&signals, signal_number);
  return signals;
}

void SEH_Error_Handler(int signal_number, siginfo_t* info, void*);

struct sigaction Handler_Action() {
  struct sigaction action {};
  action.sa_sigaction = SEH_Error_Handler;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  return action;
}

// Does what the signal's default action does: the disposition goes back to
// the default, and the signal, raised again and unblocked, is delivered at
// once and ends the process. The first process of a PID namespace is the
// exception: for it the default is to ignore the signal, so it comes back
// here, takes up the handler again and goes on.
void Take_Default_Action(int signal_number) {
  const int saved_errno = errno;  // the interrupted code's, which it may still read
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
  raise(signal_number);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  const struct sigaction handler = Handler_Action();
  sigaction(signal_number, &handler, nullptr);
  errno = saved_errno;
}

void SEH_Error_Handler(int signal_number, siginfo_t* info, void*) {
  if (taking_pending_signals) return;
  if (!Is_Processor_Fault(*info)) {
    Take_Default_Action(signal_number);
    return;
  }
  // The error path never returns to the kernel, which blocked this signal
  // for the handler's run: a fault on that path must come back here too.
  const sigset_t faults = Fault_Signal_Set();
  pthread_sigmask(SIG_UNBLOCK, &faults, nullptr);

  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  const Fault_Code code = Fault_Code_Of(signal_number, *info);
  // The page on the side the stack grows from: readable there, a fault
  // may be a stack that ran out.
  const std::uintptr_t nearer_page = stack::Stack_Grows_Up ? address - 4096 : address + 4096;
  const bool page_above_accessible =
      code == Fault_Code::Access_Violation && Is_Readable(nearer_page);
  const Fault_Outcome outcome = Classify_Fault(code, address, page_above_accessible);
  Raise_From_Signal_Handler(outcome.kind, outcome.message);
}

// The program cannot keep its promise to report every fault without its
// handler, so it does not start.
void Check_Installed(bool installed, const char* what) {
  if (!installed) Raise_Exception(&Program_Error, what);
}

// The alternate stack before its guard, which is whole pages. Where the
// system will not make the guard inaccessible, the whole array is stack,
// unguarded; so it is in a sanitized build, whose leak checker reads every
// global at exit, and so it is with a page larger than the targets' largest,
// which would leave less than the full size above the guard.
stack_t Guarded_Alternate_Stack() {
  const auto page = static_cast<std::uintptr_t>(getpagesize());
  const auto start = reinterpret_cast<std::uintptr_t>(alternate_stack);
  const std::uintptr_t end = start + sizeof alternate_stack;
  const std::uintptr_t guard_size = (stack::Largest_Page_Size + page - 1) / page * page;
  // The guard at the array's far end, and the stack's bytes, [low, high).
  std::uintptr_t guard, low, high;
  if constexpr (stack::Stack_Grows_Up) {
    guard = end / page * page - guard_size;
    low = start;
    high = guard;
  } else {
    guard = (start + page - 1) / page * page;
    low = guard + guard_size;
    high = end;
  }
  stack_t alternate{};
  alternate.ss_sp = alternate_stack;
  alternate.ss_size = sizeof alternate_stack;
#if defined(__SANITIZE_ADDRESS__)
  constexpr bool Guarded = false;
#else
  constexpr bool Guarded = true;
#endif
  const bool full_size = start <= low && low + Fault_Handler_Stack_Size <= high && high <= end;
  if (Guarded && full_size &&
      mprotect(reinterpret_cast<void*>(guard), guard_size, PROT_NONE) == 0) {
    alternate.ss_sp = reinterpret_cast<void*>(low);
    alternate.ss_size = high - low;
  }
  return alternate;
}

}  // namespace

void Install_SEH_Handler() {
  const stack_t alternate = Guarded_Alternate_Stack();
  Check_Installed(sigaltstack(&alternate, nullptr) == 0,
                  "fault handler not installed: sigaltstack failed");

  const struct sigaction action = Handler_Action();
  for (const int signal_number : Fault_Signals) {
    Check_Installed(sigaction(signal_number, &action, nullptr) == 0,
                    "fault handler not installed: sigaction failed");
  }
  // A parent may have left fault signals blocked; a fault would then end
  // the process without a word. Any that were sent while blocked arrive as
  // they are unblocked, and are let go: a program that kept them blocked
  // would never have seen them.
  const sigset_t faults = Fault_Signal_Set();
  taking_pending_signals = 1;
  const bool unblocked = pthread_sigmask(SIG_UNBLOCK, &faults, nullptr) == 0;
  taking_pending_signals = 0;
  Check_Installed(unblocked, "fault handler not installed: pthread_sigmask failed");
}

}  // namespace errors
