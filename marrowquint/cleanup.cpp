#include "marrowquint/cleanup.h"

#include "console/text_file.h"
#include "errors/raise.h"

void End_Of_Program_Cleanup() {
  static bool has_run = false;
  if (has_run) return;
  has_run = true;
  // An error while closing leaves the remaining files unclosed and becomes a
  // PROGRAM_ERROR with the same message.
  errors::Handle(
      errors::Any_Kind, [] { console::Close_Standard_Files(); },
      [](const errors::Exception_Occurrence& occurrence) {
        errors::Raise_Exception(&errors::Program_Error, occurrence.Message());
      });
}
