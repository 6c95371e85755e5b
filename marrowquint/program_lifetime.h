// One start and one finish for every program made of these parts: the trial
// driver, the test-only fault program and the dialogue fuzzer.
#pragma once

#include <cstdio>

// The platform streams that become the standard text files and receive the
// unhandled-error report: the process's own, or a test's.
struct Standard_Streams {
  std::FILE* in = stdin;
  std::FILE* out = stdout;
  std::FILE* err = stderr;
};

// Whether the start installs the fault handler. A host that keeps its own
// fault handling (a fuzzing engine) leaves it out.
enum class Fault_Handling { Install, Leave_To_Host };

// The start, in this order: the floating-point unit reset (every exception
// masked); the once-only clean-up made due and registered with the last
// chance, together with the stream of its report; the fault handler; the
// standard text files opened on the streams. A failure to install the fault
// handler ends the program through the unhandled-error report.
void Start_Program(const Standard_Streams& streams = {},
                   Fault_Handling faults = Fault_Handling::Install);

// The normal end: the once-only clean-up.
void Finish_Program();

// The whole life of a program whose work is `work`, on the program stack:
// start, work, finish. Returns exit status 0; an error that no handler takes
// ends the process through the last chance, with status 1.
int Run_Program(void (*work)());
