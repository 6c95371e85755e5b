// Running the program under test and comparing what it did, byte for byte,
// with what was expected (written with LF; compared in the target's own
// line ends).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/harness/program_runner.h"

namespace testing_support {

inline Run_Result Run_Marrowquint(const Run_Options& options) {
  return Run_Program(Program_Path("MARROWQUINT_PROGRAM", MARROWQUINT_PROGRAM), options);
}

inline Run_Result Run_With_Input(const std::string& input) {
  return Run_Marrowquint(Run_Options{.input = input});
}

inline void Expect_Run(const Run_Result& run, const std::string& out, const std::string& err,
                       int status) {
  EXPECT_EQ(run.out, Text_Mode(out));
  EXPECT_EQ(run.err, Text_Mode(err));
  EXPECT_EQ(run.exit_status, status);
  EXPECT_EQ(run.signal, 0);
}

}  // namespace testing_support
