/*
 * Runs a given function on the program stack between start-up and clean-up, and returns 0 once it
 * comes back normally.
 */
#include "marrowquint/program_lifetime.h"

#include "console/text_file.h"
#include "errors/fault_handler.h"
#include "errors/last_chance_handler.h"
#include "stack/stack_layout.h"
#include "marrowquint/cleanup.h"
#include "marrowquint/floating_point.h"
#include "stack/program_stack.h"

namespace {

// Carries the work to Run_Work, which takes no arguments; Run_Program must set it before switching
// stacks.
void (*program_work)() = nullptr;

int Run_Work() {
  Start_Program();
  program_work();
  Finish_Program();
  return 0;
}

}  // namespace

void Start_Program(const Standard_Streams& streams, Fault_Handling faults) {
  Reset_Floating_Point();
  // The last chance is ready first: a fault handler that cannot be
  // installed ends the program through it.
  Arm_End_Of_Program_Cleanup();
  // Finish_Program calls this same clean-up; its once-only flag lets both paths reach it.
  errors::Prepare_Last_Chance(End_Of_Program_Cleanup, streams.err);
  if (faults == Fault_Handling::Install) errors::Install_SEH_Handler();
  console::Open_Standard_Files(streams.in, streams.out, streams.err);
}

void Finish_Program() { End_Of_Program_Cleanup(); }

int Run_Program(void (*work)()) {
  program_work = work;
  return stack::Run_On_Program_Stack(Run_Work, stack::Program_Stack_Size);
}
