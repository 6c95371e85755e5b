#include "marrowquint/cleanup.h"

#include "console/text_file.h"
#include "errors/raise.h"

namespace {
bool cleanup_due = false;
}  // namespace

void Arm_End_Of_Program_Cleanup() { cleanup_due = true; }

void End_Of_Program_Cleanup() {
  if (!cleanup_due) return;
  cleanup_due = false;
  // An error while closing leaves the remaining files unclosed and becomes a
  // PROGRAM_ERROR with the same message.
  errors::Handle(
      errors::Any_Kind, [] { console::Close_Standard_Files(); },
      [](const errors::Exception_Occurrence& occurrence) {
        errors::Raise_Exception(&errors::Program_Error, occurrence.Message());
      });
}
