// The processor's own faulting instructions, one file for each processor
// the program is built for (fault_instruction_<processor>.cpp, chosen by the
// build). Each function executes its instruction so that the processor
// itself faults. Where this processor has no such instruction, or the
// instruction does not fault on it, the function returns, and the caller
// provokes the fault some other way or not at all.
#pragma once

namespace fault_instruction {

// Integer division by zero. x86: idiv faults. AArch64: sdiv gives 0 and
// does not fault, so this returns.
void Divide_By_Zero();

// An instruction that is undefined on purpose. x86: ud2. AArch64: udf.
void Undefined_Instruction();

// A breakpoint. x86: int3. AArch64: brk.
void Breakpoint();

// A load from a misaligned address that the processor refuses. AArch64: an
// exclusive load, which must be aligned. x86: returns; only the
// alignment-check flag makes such a load fault, and the flag would stay set
// on the error path too, making its own ordinary loads fault.
void Misaligned_Load();

// The rest are x86 only; Windows names each of their faults.

// An instruction that user mode may not execute: hlt.
void Privileged_Instruction();

// Sets the trap flag, so that the instruction after it traps.
void Single_Step();

// 32-bit x86: into after an addition that overflowed, and bound with an
// index out of the bounds. Both return on x86-64: 64-bit mode has neither
// instruction.
void Overflow_Check();
void Bounds_Check();

}  // namespace fault_instruction
