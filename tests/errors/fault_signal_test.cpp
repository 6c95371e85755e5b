// The fault signals as the POSIX fault handler reads them. The processors
// cannot produce every row (an aarch64 integer division never traps), so
// the reading itself is checked here on made-up signal records.
#include "errors/fault_signal.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "stack/stack_guard.h"
#include "stack/stack_layout.h"

namespace {

using errors::Fault_Code;

siginfo_t Info(int code, std::uintptr_t address = 0) {
  siginfo_t info{};
  info.si_code = code;
  info.si_addr = reinterpret_cast<void*>(address);
  return info;
}

TEST(Fault_Signal, OnlyWhatTheKernelRaisesForAnInstructionIsAFault) {
  const struct {
    int code;
    bool fault;
  } rows[] = {
      {SEGV_MAPERR, true}, {SEGV_ACCERR, true}, {SI_KERNEL, true},  // as x86-64 reports #GP
      {SI_USER, false},    {SI_QUEUE, false},   {SI_TKILL, false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(errors::Is_Processor_Fault(Info(row.code)), row.fault) << row.code;
}

TEST(Fault_Signal, EachSignalIsItsFaultOfTheTable) {
  const struct {
    int signal_number;
    int code;
    Fault_Code fault;
  } rows[] = {
      {SIGSEGV, SEGV_MAPERR, Fault_Code::Access_Violation},
      {SIGFPE, FPE_INTDIV, Fault_Code::Int_Divide_By_Zero},
      {SIGFPE, FPE_INTOVF, Fault_Code::Int_Overflow},
      {SIGFPE, FPE_FLTDIV, Fault_Code::Other},
      {SIGBUS, BUS_ADRALN, Fault_Code::Datatype_Misalignment},
      {SIGBUS, BUS_ADRERR, Fault_Code::Datatype_Misalignment},
      {SIGILL, ILL_ILLOPC, Fault_Code::Priv_Instruction},
      {SIGILL, ILL_PRVOPC, Fault_Code::Priv_Instruction},
      {SIGTRAP, TRAP_BRKPT, Fault_Code::Single_Step},
      {SIGTRAP, TRAP_TRACE, Fault_Code::Single_Step},
      {SIGSYS, 1, Fault_Code::Other},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(errors::Fault_Code_Of(row.signal_number, Info(row.code)), row.fault)
        << row.signal_number << " " << row.code;
  }
}

// Only where the stack can fault: in its guard, not in its accessible reserve.
TEST(Fault_Signal, AnAccessInTheStackGuardIsAStackOverflow) {
  constexpr std::uintptr_t Lowest = 0x40000000;
  constexpr std::uintptr_t Guard = Lowest - 64 * 1024;  // a guard below the stack
  stack::Set_Program_Stack({.deepest = Lowest,
                             .origin = Lowest + (8u << 20),
                             .reserve = stack::Error_Path_Reserve,
                             .overrun_low = Guard,
                             .overrun_high = Lowest});
  const struct {
    std::uintptr_t address;
    Fault_Code fault;
  } rows[] = {
      {Guard, Fault_Code::Stack_Overflow},
      {Lowest - 8, Fault_Code::Stack_Overflow},
      {Lowest, Fault_Code::Access_Violation},
      {Lowest + stack::Error_Path_Reserve - 8, Fault_Code::Access_Violation},
      {Guard - 8, Fault_Code::Access_Violation},
      {16, Fault_Code::Access_Violation},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(errors::Fault_Code_Of(SIGSEGV, Info(SEGV_ACCERR, row.address)), row.fault)
        << std::hex << row.address;
  }
  stack::Forget_Program_Stack();
}

}  // namespace
