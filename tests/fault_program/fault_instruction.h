// The processor's own faulting instructions, one file for each processor
// the program is built for (fault_instruction_<processor>.cpp, chosen by the
// build). Each function executes its instruction so that the processor
// itself faults. Where this processor has no such instruction, or the
// instruction does not fault on it, the function returns, and the caller
// provokes the fault some other way or not at all.
#pragma once

namespace fault_instruction {

// Integer division by zero. x86: idiv faults; s390x: dsgr faults; m68k: divs
// faults. Arm, AArch64, PowerPC, MIPS and RISC-V divide without a fault, so
// this returns; Alpha and hppa have no division instruction.
void Divide_By_Zero();

// An instruction that is undefined on purpose. x86: ud2. Arm and AArch64:
// udf. RISC-V: unimp. PowerPC and s390x: an all-zero instruction. MIPS: a
// reserved opcode. m68k: illegal.
void Undefined_Instruction();

// A breakpoint. x86: int3. Arm: bkpt. AArch64: brk. PowerPC: trap. MIPS:
// break. RISC-V: ebreak. m68k: trap #15. s390x has none, so this returns.
void Breakpoint();

// A load from a misaligned address that the processor refuses. AArch64 and
// Arm (v6 on): an exclusive load, which must be aligned; PowerPC, MIPS and
// RISC-V: a load with reservation, likewise. x86: returns; only the
// alignment-check flag makes such a load fault, and the flag would stay set
// on the error path too, making its own ordinary loads fault. s390x:
// returns; it refuses no misaligned load as a misalignment. m68k: returns;
// from the 68020 on it loads from any address.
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
