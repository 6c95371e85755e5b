// The program stack on POSIX systems: a mapping of its own, with a guard
// page below it, to which the main thread switches for the whole run. Pages
// are committed only as the recursion reaches them.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "errors/stack_guard.h"
#include "marrowquint/program_stack.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#if !defined(__x86_64__)
#error "switching to the program stack is written for x86-64"
#endif

namespace {

// Room kept at the bottom for the error path: the clean-up, the report and
// the exit that follow a stack overflow caught by the stack guard.
constexpr std::size_t Error_Path_Reserve = 256 * 1024;

int (*program_body)() = nullptr;
int program_status = 0;

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer tracks which stack is in use; tell it of each switch.
struct Stack_Switch {
  void* fake_stack = nullptr;
  const void* old_bottom = nullptr;
  std::size_t old_size = 0;
};
Stack_Switch to_program, to_main;
#endif

// Runs on the program stack.
extern "C" void Program_Stack_Entry() {
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_finish_switch_fiber(to_program.fake_stack, &to_main.old_bottom, &to_main.old_size);
#endif
  program_status = program_body();
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_start_switch_fiber(&to_main.fake_stack, to_main.old_bottom, to_main.old_size);
#endif
}

// Only a recursion that runs towards exhaustion reaches deep into the stack.
// There, 2 MiB pages take a five-hundredth of the page faults that 4 KiB
// pages would, which is most of the time it takes to use up 32 MiB. The top
// of the stack, where every ordinary run stays, keeps small pages and so
// its small memory.
constexpr std::uintptr_t Huge_Page = 2 * 1024 * 1024;
constexpr std::uintptr_t Small_Page_Top = 10 * 1024 * 1024;

void Use_Huge_Pages_Deep_Down(std::uintptr_t lowest, std::uintptr_t top) {
  const std::uintptr_t begin = (lowest + Huge_Page - 1) / Huge_Page * Huge_Page;
  const std::uintptr_t end = (top - Small_Page_Top) / Huge_Page * Huge_Page;
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

// Calls entry with the stack pointer set to top, then restores the stack.
extern "C" void Call_On_Stack(void (*entry)(), void* top);
asm(R"(
  .text
  .p2align 4
  .type Call_On_Stack, @function
Call_On_Stack:
  .cfi_startproc
  pushq %rbp
  .cfi_def_cfa_offset 16
  .cfi_offset %rbp, -16
  movq %rsp, %rbp
  .cfi_def_cfa_register %rbp
  movq %rsi, %rsp
  callq *%rdi
  movq %rbp, %rsp
  popq %rbp
  .cfi_def_cfa %rsp, 8
  ret
  .cfi_endproc
  .size Call_On_Stack, .-Call_On_Stack
)");

int Run_On_Program_Stack(int (*body)(), std::size_t size) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* mapping = mmap(nullptr, size + page, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapping == MAP_FAILED) return body();  // no room for a stack of its own: run as started
  mprotect(mapping, page, PROT_NONE);
  const auto lowest = reinterpret_cast<std::uintptr_t>(mapping) + page;
  Use_Huge_Pages_Deep_Down(lowest, lowest + size);
  errors::Set_Program_Stack(lowest, Error_Path_Reserve);

  program_body = body;
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_start_switch_fiber(&to_program.fake_stack, reinterpret_cast<const void*>(lowest),
                                 size);
#endif
  Call_On_Stack(Program_Stack_Entry, reinterpret_cast<void*>(lowest + size));
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_finish_switch_fiber(to_main.fake_stack, nullptr, nullptr);
#endif
  errors::Set_Program_Stack(0, 0);
  munmap(mapping, size + page);
  return program_status;
}
