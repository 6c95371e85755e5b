// The faults that the test-only fault program provokes, each by name. How a
// fault is provoked is the system's business (fault_trigger_<system>.cpp,
// with the processor's faulting instructions from
// fault_instruction_<processor>.cpp); the names are shared, so the same
// name gives the same row of the fault table everywhere:
//   null                      PROGRAM_ERROR : EXCEPTION_ACCESS_VIOLATION
//   below-readable            STORAGE_ERROR : stack overflow (or erroneous memory access)
//   unaligned-below-readable  PROGRAM_ERROR : EXCEPTION_ACCESS_VIOLATION
//   guard-page                STORAGE_ERROR : EXCEPTION_STACK_OVERFLOW
//   divide                    CONSTRAINT_ERROR : EXCEPTION_INT_DIVIDE_BY_ZERO
//   illegal                   PROGRAM_ERROR : EXCEPTION_PRIV_INSTRUCTION
//   trap                      PROGRAM_ERROR : EXCEPTION_SINGLE_STEP
//   bus                       CONSTRAINT_ERROR : EXCEPTION_DATATYPE_MISALIGNMENT
//   other                     PROGRAM_ERROR : unhandled signal
// Windows offers more (see fault_trigger_windows.cpp), Linux two more:
//   below-alternate-stack     STORAGE_ERROR : stack overflow (or erroneous memory access)
// (a write just below the fault handler's own stack, into its guard page);
//   alternate-stack-full-size PROGRAM_ERROR : EXCEPTION_PRIV_INSTRUCTION
// (an undefined instruction, after a read of the lowest byte of the fault
// handler's stack at its full size, which faults first where it is smaller).
#pragma once

#include <cstdint>

// Provokes the named fault. Returns when the name is unknown, or when this
// processor or system cannot provoke that fault (divide where division by
// zero does not trap: every processor but x86 and s390x).
void Provoke(const char* fault);

// An address, a multiple of 4096, in an inaccessible page whose address
// 4096 above is readable: an access there is STORAGE_ERROR "stack overflow
// (or erroneous memory access)".
std::uintptr_t Address_Below_Readable_Page();
