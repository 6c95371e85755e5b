// The process entry: runs the trial driver once as a program, and ends with
// status 0. Arguments and environment are accepted and not used.
#include "marrowquint/marrowquint.h"
#include "marrowquint/program_lifetime.h"

int main(int, char**, char**) { return Run_Program(marrowquint); }
