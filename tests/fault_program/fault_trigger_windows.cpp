// How the fault program provokes each fault on Windows. Where the processor
// faults, it does: on 32-bit x86 that includes the overflow and bounds
// checks. The codes that the processor does not produce (those two on
// x86-64, misalignment without the alignment-check flag, invalid
// disposition, non-continuable exception, an application's own code) are
// raised with RaiseException, as the system itself would raise them.
#include <windows.h>

#include <climits>
#include <cstdint>
#include <cstring>

#include "tests/fault_program/fault_instruction.h"
#include "tests/fault_program/fault_trigger.h"

namespace {

volatile int minus_one = -1;
volatile int smallest = INT_MIN;
volatile int never = -1;
volatile int sink = 0;
volatile std::uintptr_t null_address = 0;  // the page above is not mapped either

// One byte, so that no address is misaligned for the read itself.
[[gnu::noinline]] void Read_At(std::uintptr_t address) {
  sink = *reinterpret_cast<volatile char*>(address);
}

// Recursion with no stack check, to run into the guard page itself.
[[gnu::noinline]] int Unchecked_Recursion(int depth) {
  volatile char frame[256];
  frame[0] = static_cast<char>(depth);
  if (depth == never) return frame[0];
  return Unchecked_Recursion(depth + 1) + frame[0];
}

void Raise_Code(DWORD code, DWORD flags = 0) { RaiseException(code, flags, 0, nullptr); }

bool Is(const char* fault, const char* name) { return std::strcmp(fault, name) == 0; }

}  // namespace

std::uintptr_t Address_Below_Readable_Page() {
  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  void* pages =
      VirtualAlloc(nullptr, 2 * system.dwPageSize, MEM_RESERVE | MEM_COMMIT, PAGE_READONLY);
  DWORD old_protection = 0;
  VirtualProtect(pages, system.dwPageSize, PAGE_NOACCESS, &old_protection);
  return reinterpret_cast<std::uintptr_t>(pages) + system.dwPageSize - 4096;
}

void Provoke(const char* fault) {
  if (Is(fault, "null")) {
    Read_At(null_address);
  } else if (Is(fault, "below-readable")) {
    Read_At(Address_Below_Readable_Page());
  } else if (Is(fault, "unaligned-below-readable")) {
    Read_At(Address_Below_Readable_Page() + 2);
  } else if (Is(fault, "guard-page")) {
    sink = Unchecked_Recursion(0);
  } else if (Is(fault, "divide")) {
    fault_instruction::Divide_By_Zero();
  } else if (Is(fault, "illegal")) {
    fault_instruction::Privileged_Instruction();
  } else if (Is(fault, "trap")) {
    fault_instruction::Single_Step();
  } else if (Is(fault, "bus")) {
    fault_instruction::Misaligned_Load();
    Raise_Code(EXCEPTION_DATATYPE_MISALIGNMENT);
  } else if (Is(fault, "other")) {
    fault_instruction::Undefined_Instruction();  // EXCEPTION_ILLEGAL_INSTRUCTION: not in the table
  } else if (Is(fault, "int-overflow")) {
    fault_instruction::Overflow_Check();
    Raise_Code(EXCEPTION_INT_OVERFLOW);
  } else if (Is(fault, "int-overflow-by-division")) {
    sink = smallest / minus_one;  // Windows: EXCEPTION_INT_OVERFLOW; wine: ..._DIVIDE_BY_ZERO
  } else if (Is(fault, "array-bounds")) {
    fault_instruction::Bounds_Check();
    Raise_Code(EXCEPTION_ARRAY_BOUNDS_EXCEEDED);
  } else if (Is(fault, "invalid-disposition")) {
    Raise_Code(EXCEPTION_INVALID_DISPOSITION);
  } else if (Is(fault, "noncontinuable")) {
    Raise_Code(EXCEPTION_NONCONTINUABLE_EXCEPTION, EXCEPTION_NONCONTINUABLE);
  } else if (Is(fault, "breakpoint")) {
    fault_instruction::Breakpoint();  // EXCEPTION_BREAKPOINT: not in the table
  } else if (Is(fault, "software")) {
    Raise_Code(0xE0000001);  // an application's own code, which nothing handles
  }
}
