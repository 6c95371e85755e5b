// How the fault program provokes each fault on Linux. Every fault is a real
// one: the kernel sends the signal because an instruction faulted or a
// filter refused a system call, never because a process asked it to.
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "errors/fault_handler.h"
#include "stack/stack_pointer.h"
#include "tests/fault_program/fault_instruction.h"
#include "tests/fault_program/fault_trigger.h"

namespace {

// An address in the unmapped first page; not 0 itself, which the
// undefined-behaviour checker of a sanitized build would stop first.
volatile std::uintptr_t first_page_address = 16;
volatile char sink = 0;

// One byte, so that no address is misaligned for the read itself.
[[gnu::noinline]] void Read_At(std::uintptr_t address) {
  sink = *reinterpret_cast<volatile char*>(address);
}

// Recursion with no stack check, to run into the guard page itself. The
// limit is never reached: the stack ends long before.
[[gnu::noinline]] int Unchecked_Recursion(int depth) {
  volatile char frame[256];
  frame[0] = static_cast<char>(depth);
  if (depth == 1 << 30) return frame[0];
  return Unchecked_Recursion(depth + 1) + frame[0];
}

// A read from a shared mapping of an empty file: the page has nothing of
// the file behind it, which the kernel reports as a bus error.
void Read_Past_End_Of_File() {
  const int file = memfd_create("fault-program", MFD_CLOEXEC);
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* mapping = mmap(nullptr, page, PROT_READ, MAP_SHARED, file, 0);
  if (mapping != MAP_FAILED) Read_At(reinterpret_cast<std::uintptr_t>(mapping));
}

// A system call that a seccomp filter refuses with SIGSYS, a signal that
// the fault table has no row for. getpgid is called by nothing else here,
// not even by the sanitizers' exit-time checks, and is harmless wherever
// the filter cannot be installed (qemu's user-mode emulation refuses them).
void Refused_System_Call() {
  sock_filter instructions[] = {
      {BPF_LD | BPF_W | BPF_ABS, 0, 0, offsetof(seccomp_data, nr)},
      {BPF_JMP | BPF_JEQ | BPF_K, 0, 1, SYS_getpgid},
      {BPF_RET | BPF_K, 0, 0, SECCOMP_RET_TRAP},
      {BPF_RET | BPF_K, 0, 0, SECCOMP_RET_ALLOW},
  };
  const sock_fprog filter{sizeof instructions / sizeof instructions[0], instructions};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return;
  if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) return;
  syscall(SYS_getpgid, 0);
}

// A write 4096 bytes beyond the alternate signal stack's far end (below it
// where stacks grow down, above where they grow up): into its guard page,
// whatever the page size, with the stack itself readable 4096 back.
void Write_Below_Alternate_Stack() {
  stack_t alternate{};
  if (sigaltstack(nullptr, &alternate) != 0 || alternate.ss_sp == nullptr) return;
  const auto low = reinterpret_cast<std::uintptr_t>(alternate.ss_sp);
  const std::uintptr_t beyond =
      stack::Stack_Grows_Up ? low + alternate.ss_size + 4096 - 8 : low - 4096;
  *reinterpret_cast<volatile char*>(beyond) = 1;
}

// A read of the farthest byte that the fault handler's stack has at its
// full size from its origin, then an undefined instruction: when the guard
// lies within that size, the read faults there first, with an access's
// report.
void Illegal_After_Alternate_Stack_Bottom() {
  stack_t alternate{};
  if (sigaltstack(nullptr, &alternate) != 0 || alternate.ss_sp == nullptr) return;
  const auto low = reinterpret_cast<std::uintptr_t>(alternate.ss_sp);
  const std::uintptr_t high = low + alternate.ss_size;
  Read_At(stack::Stack_Grows_Up ? low + errors::Fault_Handler_Stack_Size - 1
                                : high - errors::Fault_Handler_Stack_Size);
  fault_instruction::Undefined_Instruction();
}

bool Is(const char* fault, const char* name) { return std::strcmp(fault, name) == 0; }

}  // namespace

// The fault table asks whether the address 4096 from a fault toward the
// stacks' origins (above it where they grow down, below where they grow up)
// is readable, whatever the page size; with pages larger than that, only
// the 4096 bytes of an inaccessible page next to the readable one have a
// readable address there.
std::uintptr_t Address_Below_Readable_Page() {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* pages = mmap(nullptr, 2 * page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  const auto first = reinterpret_cast<std::uintptr_t>(pages);
  if constexpr (stack::Stack_Grows_Up) {
    mprotect(reinterpret_cast<void*>(first + page), page, PROT_NONE);
    return first + page;
  } else {
    mprotect(pages, page, PROT_NONE);
    return first + page - 4096;
  }
}

void Provoke(const char* fault) {
  if (Is(fault, "null")) {
    Read_At(first_page_address);
  } else if (Is(fault, "below-readable")) {
    Read_At(Address_Below_Readable_Page());
  } else if (Is(fault, "unaligned-below-readable")) {
    Read_At(Address_Below_Readable_Page() + 2);
  } else if (Is(fault, "guard-page")) {
    sink = static_cast<char>(Unchecked_Recursion(0));
  } else if (Is(fault, "divide")) {
    fault_instruction::Divide_By_Zero();
  } else if (Is(fault, "illegal")) {
    fault_instruction::Undefined_Instruction();
  } else if (Is(fault, "trap")) {
    fault_instruction::Breakpoint();
  } else if (Is(fault, "bus")) {
    // Most processors refuse the misaligned load; x86 and s390x load it,
    // and then meet the end of the file. (With 64 KiB pages qemu maps no
    // page past the end of a file, so the misaligned load is the way there
    // for the processors that may run with them.)
    fault_instruction::Misaligned_Load();
    Read_Past_End_Of_File();
  } else if (Is(fault, "other")) {
    Refused_System_Call();
  } else if (Is(fault, "below-alternate-stack")) {
    Write_Below_Alternate_Stack();
  } else if (Is(fault, "alternate-stack-full-size")) {
    Illegal_After_Alternate_Stack_Bottom();
  }
}
