// The process entry: prepares the fault handler and the standard text files,
// runs the trial driver once, cleans up and ends with status 0. Arguments
// and environment are accepted and not used.
#include <cfenv>

#include "console/text_file.h"
#include "errors/fault_table.h"
#include "errors/last_chance_handler.h"
#include "marrowquint/cleanup.h"
#include "marrowquint/marrowquint.h"
#include "marrowquint/program_stack.h"

namespace {

int Run_Program() {
  // The default floating-point state masks every floating-point exception.
  std::fesetenv(FE_DFL_ENV);
  errors::Install_SEH_Handler();
  errors::Set_Program_Cleanup(End_Of_Program_Cleanup);
  console::Open_Standard_Files();
  marrowquint();
  End_Of_Program_Cleanup();
  return 0;
}

}  // namespace

int main(int, char**, char**) { return Run_On_Program_Stack(Run_Program, Program_Stack_Size); }
