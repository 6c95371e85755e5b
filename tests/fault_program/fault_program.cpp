// A test-only program that starts like the real one, writes a line that it
// leaves open, then provokes the processor fault named by its argument, so
// that the fault handler's choice of kind and message can be seen from
// outside. The trial driver itself never meets a fault but stack exhaustion.
#include "console/text_file.h"
#include "console/text_output.h"
#include "errors/fault_table.h"
#include "errors/last_chance_handler.h"
#include "marrowquint/cleanup.h"
#include "marrowquint/program_stack.h"
#include "tests/fault_program/fault_trigger.h"

namespace {

const char* fault_name = "";

int Run_Fault() {
  errors::Install_SEH_Handler();
  errors::Set_Program_Cleanup(End_Of_Program_Cleanup);
  console::Open_Standard_Files();
  console::Put("before the fault");
  Provoke(fault_name);
  End_Of_Program_Cleanup();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) fault_name = argv[1];
  return Run_On_Program_Stack(Run_Fault, Program_Stack_Size);
}
