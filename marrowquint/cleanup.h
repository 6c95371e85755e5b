// The end-of-program clean-up: closes the standard text files, ending an
// open line of standard output. Does its work at most once in a run of the
// program, whether the normal end or the unhandled-error path calls it
// first. An error while closing becomes PROGRAM_ERROR with its message.
#pragma once

void End_Of_Program_Cleanup();

// Makes the clean-up due again. Only the start of a run calls it
// (Start_Program), so that a process that runs the program more than once,
// as a test or a fuzzer does, keeps the once-only rule for each run.
void Arm_End_Of_Program_Cleanup();
