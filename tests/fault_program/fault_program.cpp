// A test-only program that starts like the real one, writes a line that it
// leaves open, then provokes the processor fault named by its argument, so
// that the fault handler's choice of kind and message can be seen from
// outside. The trial driver itself never meets a fault but stack exhaustion.
#include "console/text_output.h"
#include "marrowquint/program_lifetime.h"
#include "tests/fault_program/fault_trigger.h"

namespace {

const char* fault_name = "";

void Provoke_Named_Fault() {
  console::Put("before the fault");
  Provoke(fault_name);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) fault_name = argv[1];
  return Run_Program(Provoke_Named_Fault);
}
