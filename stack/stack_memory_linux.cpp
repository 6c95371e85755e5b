#include "stack/stack_memory_linux.h"

#include <cstdint>

#include "stack/memory_group/memory_group.h"
#include "stack/pages_linux.h"

namespace stack {

namespace {

// Where the stack is bounded by the memory the process may still take:
// what is kept aside for the kernel's own memory beside the stack (the
// report's writes among it); the stack's page tables come on top.
constexpr std::size_t Kernel_Memory_Allowance = 256 * 1024;

Memory_Group memory_group;

// How much stack `memory_left` can back, less what is kept aside: the
// kernel's allowance, the page tables for the stack, and `extra`.
std::uint64_t Backable_By(std::uint64_t memory_left, std::size_t extra) {
  const std::uint64_t page_tables = memory_left / (Page_Size() / sizeof(void*));
  const std::uint64_t kept = Kernel_Memory_Allowance + page_tables + extra;
  return memory_left > kept ? memory_left - kept : 0;
}

}  // namespace

Memory_Answer Stack_Memory(bool first, std::size_t extra) {
  Memory_Answer answer = memory_group.Read(first);
  if (answer.kind == Memory_Answer::Bytes) answer.bytes = Backable_By(answer.bytes, extra);
  return answer;
}

}  // namespace stack
