// The end-of-program clean-up: closes the standard text files, ending an
// open line of standard output. Does its work at most once per process,
// whether the normal end or the unhandled-error path calls it first.
#pragma once

void End_Of_Program_Cleanup();
