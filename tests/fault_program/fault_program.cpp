// A test-only program that starts like the real one, writes a line that it
// leaves open, then provokes the processor fault named by its argument, so
// that the fault handler's choice of kind and message can be seen from
// outside. The trial driver itself never meets a fault but stack exhaustion.
//
// Two more names put a fault where the error machinery itself is at work:
//   in-cleanup  the clean-up's line terminator faults (its stream is an
//               inaccessible address): the clean-up's handler takes the
//               fault and reports PROGRAM_ERROR with the fault's message;
//   in-report   a null access, whose report then faults (its stream is an
//               inaccessible address): the report that has begun stays the
//               only one, and the program ends with status 1.
#include <cstdio>
#include <cstring>

#include "console/text_file.h"
#include "console/text_output.h"
#include "errors/last_chance_handler.h"
#include "marrowquint/cleanup.h"
#include "marrowquint/program_lifetime.h"
#include "tests/fault_program/fault_trigger.h"

namespace {

const char* fault_name = "";

std::FILE* Inaccessible_Stream() {
  return reinterpret_cast<std::FILE*>(Address_Below_Readable_Page());
}

void Provoke_Named_Fault() {
  console::Put("before the fault");
  if (std::strcmp(fault_name, "in-cleanup") == 0) {
    console::Standard_Out.stream = Inaccessible_Stream();
  } else if (std::strcmp(fault_name, "in-report") == 0) {
    errors::Prepare_Last_Chance(End_Of_Program_Cleanup, Inaccessible_Stream());
    Provoke("null");
  } else {
    Provoke(fault_name);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) fault_name = argv[1];
  return Run_Program(Provoke_Named_Fault);
}
