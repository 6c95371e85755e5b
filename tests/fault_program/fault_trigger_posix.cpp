// How the fault program provokes each fault on POSIX systems.
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstring>

#include "tests/fault_program/fault_trigger.h"

namespace {

volatile std::uintptr_t first_page_address = 16;

// Recursion with no stack check, to run into the guard page itself. The
// limit is never reached: the stack ends long before.
[[gnu::noinline]] int Unchecked_Recursion(int depth) {
  volatile char frame[256];
  frame[0] = static_cast<char>(depth);
  if (depth == 1 << 30) return frame[0];
  return Unchecked_Recursion(depth + 1) + frame[0];
}

// A page that cannot be read, directly below one that can.
volatile char* Inaccessible_Page_Below_Readable_One() {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* pages = mmap(nullptr, 2 * page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  mprotect(pages, page, PROT_NONE);
  return static_cast<volatile char*>(pages);
}

}  // namespace

void Provoke(const char* fault) {
  if (std::strcmp(fault, "null") == 0) {
    // A load from the unmapped first page; not from address 0 itself, which
    // the undefined-behaviour checker of a sanitized build would stop first.
    static_cast<void>(*reinterpret_cast<volatile int*>(first_page_address));
  } else if (std::strcmp(fault, "below-readable") == 0) {
    static_cast<void>(*Inaccessible_Page_Below_Readable_One());
  } else if (std::strcmp(fault, "unaligned-below-readable") == 0) {
    static_cast<void>(Inaccessible_Page_Below_Readable_One()[2]);
  } else if (std::strcmp(fault, "guard-page") == 0) {
    static_cast<void>(Unchecked_Recursion(0));
  } else if (std::strcmp(fault, "divide") == 0) {
    // The division itself, in the processor's own instruction: in C++ it is
    // undefined, and a compiler or a sanitizer may take it away first.
    asm volatile("movl $7, %%eax; cltd; xorl %%ecx, %%ecx; idivl %%ecx" ::: "eax", "ecx", "edx");
  } else if (std::strcmp(fault, "illegal") == 0) {
    asm volatile("ud2");
  } else if (std::strcmp(fault, "trap") == 0) {
    asm volatile("int3");
  } else if (std::strcmp(fault, "bus") == 0) {
    std::raise(SIGBUS);
  } else if (std::strcmp(fault, "other") == 0) {
    std::raise(SIGSYS);
  }
}
