// Reading the stack pointer. The stack guard reads it before every nested
// call of the recursion, so it must cost no more than one instruction: the
// portable __builtin_frame_address would give each level a frame pointer to
// save. The instruction is the processor's: stack/arch/<processor>/, which
// the build puts on the include path, has it, and says which way the stack
// grows (Stack_Grows_Up): the one fact of the direction that the rest of
// the program stack reads.
#pragma once

#include <cstdint>

#include "processor_stack_pointer.h"
