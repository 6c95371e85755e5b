// Runs the benchmarks on a thread with a 64 MiB stack, so that the deepest
// recursion measured fits, and sets the stack guard on it as the program's
// own stack would be.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "stack/stack_guard.h"

namespace {

constexpr std::size_t Stack_Size = std::size_t{64} << 20;
constexpr std::uintptr_t Reserve = 256 * 1024;

int argument_count;
char** arguments;

void* Run_Benchmarks(void*) {
  // The guard's limit lies below everything this thread will use.
  const std::uintptr_t here = stack::Current_Stack_Pointer();
  stack::Set_Program_Stack({.deepest = here - Stack_Size + 2 * Reserve, .origin = here, .reserve = Reserve});
  benchmark::Initialize(&argument_count, arguments);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  argument_count = argc;
  arguments = argv;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, Stack_Size);
  pthread_t thread;
  if (pthread_create(&thread, &attributes, Run_Benchmarks, nullptr) != 0) return 1;
  pthread_join(thread, nullptr);
  return 0;
}
