// The end of the program for an occurrence that no handler takes: the
// end-of-program clean-up, the report on standard error, exit status 1.
#pragma once

#include <cstdio>

#include "errors/occurrence.h"

namespace errors {

// The clean-up that Last_Chance_Handler runs before its report. The process
// entry registers it; it must itself do its work at most once.
using Cleanup_Action = void (*)();
void Set_Program_Cleanup(Cleanup_Action action);

// Runs the clean-up, writes the report and ends the process with status 1.
[[noreturn]] void Last_Chance_Handler(const Exception_Occurrence& occurrence);

// Writes the report for an occurrence to a stream, character by character,
// ignoring failed writes and skipping every CR:
//   LF "raised " FULL_NAME [" : " MESSAGE] LF
// The " : " and the message appear only for a non-empty message.
void Write_Unhandled_Report(std::FILE* stream, const Exception_Occurrence& occurrence);

// Ends the process with exit status 1.
[[noreturn]] void Unhandled_Terminate();

}  // namespace errors
