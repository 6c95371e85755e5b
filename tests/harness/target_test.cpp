// Whether the Linux program runs under an emulator shows in its process:
// the process's program file is the emulator (qemu started by the runner,
// or the interpreter of a binfmt_misc handler), or, run by the kernel
// itself, the program. Each suite checks the answer the rows rely on in
// the way it runs: directly, under qemu, through a handler.
#include "tests/harness/target.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "tests/harness/dialogue.h"
#include "tests/harness/expect_run.h"

namespace {

using namespace testing_support;

TEST(Target_Test, RunsUnderAnEmulatorExactlyWhereTheProcessIsTheEmulator) {
  if (!Is_Target(Linux))
    GTEST_SKIP() << "a program loader, not an emulator, runs " << Target_Name();
  const std::string program = Program_Path("MARROWQUINT_PROGRAM", MARROWQUINT_PROGRAM);
  std::optional<std::filesystem::path> program_file;
  const Run_Result run = Run_Marrowquint(
      {.output_event = Output_Event{Prompt,
                                    [&](pid_t process) {
                                      std::error_code error;
                                      program_file = std::filesystem::read_symlink(
                                          "/proc/" + std::to_string(process) + "/exe", error);
                                      if (error) program_file.reset();
                                    },
                                    Ten_Numbers}});
  Expect_Run(run, Ten_Numbers_Dialogue, "", 0);
  ASSERT_TRUE(program_file);
  EXPECT_EQ(Runs_Under_Emulator(), *program_file != std::filesystem::canonical(program))
      << "the program's process runs " << *program_file;
}

}  // namespace
