// Reading the stack pointer. The stack guard reads it before every nested
// call of the recursion, so it must cost no more than one instruction: the
// portable __builtin_frame_address would give each level a frame pointer to
// save. The instruction is the processor's: stack/arch/<processor>/, which
// the build puts on the include path, has it.
#pragma once

#include <cstdint>

#include "processor_stack_pointer.h"
