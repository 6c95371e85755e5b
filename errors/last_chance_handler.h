// The end of the program for an occurrence that no handler takes: the
// end-of-program clean-up, the report on standard error, exit status 1.
#pragma once

#include <cstdio>

#include "errors/occurrence.h"

namespace errors {

// Prepares the last chance for a run of the program: the clean-up that it
// runs before its report (which must itself do its work at most once), and
// the platform stream that receives the report, standard error.
using Cleanup_Action = void (*)();
void Prepare_Last_Chance(Cleanup_Action cleanup, std::FILE* report_stream);

// Runs the clean-up, writes the report and ends the process with status 1.
[[noreturn]] void Last_Chance_Handler(const Exception_Occurrence& occurrence);

// The clean-up, then the report: what Last_Chance_Handler does before it
// ends the process. A host that must not end (the dialogue fuzzer) calls
// this alone.
void Clean_Up_And_Report(const Exception_Occurrence& occurrence);

// Writes the report for an occurrence to a stream, character by character,
// ignoring failed writes and skipping every CR:
//   LF "raised " FULL_NAME [" : " MESSAGE] LF
// The " : " and the message appear only for a non-empty message.
void Write_Unhandled_Report(std::FILE* stream, const Exception_Occurrence& occurrence);

// Ends the process with exit status 1.
[[noreturn]] void Unhandled_Terminate();

}  // namespace errors
