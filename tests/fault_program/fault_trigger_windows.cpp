// How the fault program provokes each fault on Windows. Where the processor
// can fault on x86-64, it does; the codes that only 32-bit x86 or the system
// itself raise (bounds check, misalignment, invalid disposition,
// non-continuable exception) are raised with RaiseException, and so is the
// integer overflow, which wine reports for a division as a division by zero.
#include <windows.h>

#include <climits>
#include <cstdint>
#include <cstring>

#include "tests/fault_program/fault_trigger.h"

namespace {

volatile int zero = 0;
volatile int seven = 7;
volatile int minus_one = -1;
volatile int smallest = INT_MIN;
volatile int never = -1;
volatile int sink = 0;
volatile std::uintptr_t null_address = 0;  // the page above is not mapped either

[[gnu::noinline]] void Read_At(std::uintptr_t address) {
  sink = *reinterpret_cast<volatile int*>(address);
}

// Recursion with no stack check, to run into the guard page itself.
[[gnu::noinline]] int Unchecked_Recursion(int depth) {
  volatile char frame[256];
  frame[0] = static_cast<char>(depth);
  if (depth == never) return frame[0];
  return Unchecked_Recursion(depth + 1) + frame[0];
}

// A page that cannot be read, directly below one that can.
std::uintptr_t Inaccessible_Page_Below_Readable_One() {
  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  void* pages =
      VirtualAlloc(nullptr, 2 * system.dwPageSize, MEM_RESERVE | MEM_COMMIT, PAGE_READONLY);
  DWORD old_protection = 0;
  VirtualProtect(pages, system.dwPageSize, PAGE_NOACCESS, &old_protection);
  return reinterpret_cast<std::uintptr_t>(pages);
}

void Raise_Code(DWORD code, DWORD flags = 0) { RaiseException(code, flags, 0, nullptr); }

bool Is(const char* fault, const char* name) { return std::strcmp(fault, name) == 0; }

}  // namespace

void Provoke(const char* fault) {
  if (Is(fault, "null")) {
    Read_At(null_address);
  } else if (Is(fault, "below-readable")) {
    Read_At(Inaccessible_Page_Below_Readable_One());
  } else if (Is(fault, "unaligned-below-readable")) {
    Read_At(Inaccessible_Page_Below_Readable_One() + 2);
  } else if (Is(fault, "guard-page")) {
    sink = Unchecked_Recursion(0);
  } else if (Is(fault, "divide")) {
    sink = seven / zero;
  } else if (Is(fault, "illegal")) {
    asm volatile("hlt");  // privileged in user mode
  } else if (Is(fault, "trap")) {
    asm volatile("pushfq\n\torq $0x100, (%%rsp)\n\tpopfq\n\tnop" ::: "memory", "cc");
  } else if (Is(fault, "bus")) {
    Raise_Code(EXCEPTION_DATATYPE_MISALIGNMENT);
  } else if (Is(fault, "other")) {
    asm volatile("ud2");  // EXCEPTION_ILLEGAL_INSTRUCTION, not in the table
  } else if (Is(fault, "int-overflow")) {
    Raise_Code(EXCEPTION_INT_OVERFLOW);
  } else if (Is(fault, "int-overflow-by-division")) {
    sink = smallest / minus_one;  // Windows: EXCEPTION_INT_OVERFLOW; wine: ..._DIVIDE_BY_ZERO
  } else if (Is(fault, "array-bounds")) {
    Raise_Code(EXCEPTION_ARRAY_BOUNDS_EXCEEDED);
  } else if (Is(fault, "invalid-disposition")) {
    Raise_Code(EXCEPTION_INVALID_DISPOSITION);
  } else if (Is(fault, "noncontinuable")) {
    Raise_Code(EXCEPTION_NONCONTINUABLE_EXCEPTION, EXCEPTION_NONCONTINUABLE);
  } else if (Is(fault, "breakpoint")) {
    asm volatile("int3");  // EXCEPTION_BREAKPOINT, not in the table
  } else if (Is(fault, "software")) {
    Raise_Code(0xE0000001);  // an application's own code, which nothing handles
  }
}
