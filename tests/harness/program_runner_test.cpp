// What the runner promises the programs it starts, seen from the program's
// side while it waits at its first prompt: runs made from several threads
// at once keep to their own descriptors, and a Windows program's loader
// starts without address randomisation.
#include "tests/harness/program_runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/personality.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness/dialogue.h"
#include "tests/harness/expect_run.h"
#include "tests/harness/target.h"
#include "tests/harness/whole_file.h"

namespace {

using namespace testing_support;  // the dialogue's pieces, the runner, the targets

std::string Proc_File(pid_t process, const std::string& name) {
  return "/proc/" + std::to_string(process) + "/" + name;
}

// The descriptors that the process holds, by number.
std::set<std::string> Descriptors_Of(pid_t process) {
  std::set<std::string> descriptors;
  DIR* folder = opendir(Proc_File(process, "fd").c_str());
  if (folder == nullptr) return descriptors;
  while (const dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") descriptors.insert(name);
  }
  closedir(folder);
  return descriptors;
}

// The descriptors that a child of this process inherits whoever starts
// it: its three streams, and those that it was given open across an exec
// (a make's job server, say), which are not the runner's to close.
std::set<std::string> Inherited_By_Any_Child() {
  std::set<std::string> inherited = {"0", "1", "2"};
  for (const std::string& descriptor : Descriptors_Of(getpid())) {
    const int flags = fcntl(std::stoi(descriptor), F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) inherited.insert(descriptor);
  }
  return inherited;
}

// Each program is looked at while it waits for its first numbers, with
// its own pipes open and the other runs' pipes and files being made and
// used meanwhile: it holds its three streams, and nothing of another run
// (a pipe end kept open elsewhere would also keep that run's reader from
// ever seeing the end of its output).
TEST(Runner, RunsFromSeveralThreadsAtOnceEachHoldOnlyTheirOwnStreams) {
  if (!Is_Target(Linux) || Runs_Under_Emulator() || std::getenv("MARROWQUINT_RUNNER") != nullptr) {
    GTEST_SKIP() << "the process started is not the program alone: a runner or an emulator "
                    "holds descriptors of its own";
  }
  const std::set<std::string> expected = Inherited_By_Any_Child();
  constexpr std::size_t Threads = 8, Runs_Each = 4;
  std::vector<std::set<std::string>> held(Threads * Runs_Each);
  std::vector<Run_Result> runs(held.size());
  std::vector<std::thread> threads;
  for (std::size_t thread = 0; thread < Threads; ++thread) {
    threads.emplace_back([&held, &runs, thread] {
      for (std::size_t index = thread * Runs_Each; index < (thread + 1) * Runs_Each; ++index) {
        const auto look = [&held, index](pid_t program) { held[index] = Descriptors_Of(program); };
        runs[index] = Run_Marrowquint({.output_event = Output_Event{Prompt, look, Ten_Numbers}});
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (std::size_t index = 0; index < runs.size(); ++index) {
    EXPECT_EQ(held[index], expected) << "run " << index;
    Expect_Run(runs[index], Ten_Numbers_Dialogue, "", 0);
  }
}

// Wine64 started with a randomised heap may find its shared user data page
// taken and exit 1 before the program runs (about once in 7,000 starts);
// without randomisation its heap starts at the same place every time.
TEST(Runner, StartsAWindowsProgramsLoaderWithoutAddressRandomisation) {
  if (!Is_Target(Windows)) GTEST_SKIP() << "a Linux program starts as a user would start it";
  std::string personality;
  const auto look = [&personality](pid_t loader) {
    personality = Read_Whole_File(Proc_File(loader, "personality"));
  };
  const Run_Result run =
      Run_Marrowquint({.output_event = Output_Event{Text_Mode(Prompt), look, Ten_Numbers}});
  ASSERT_FALSE(personality.empty()) << "the loader's personality could not be read";
  EXPECT_NE(std::strtoul(personality.c_str(), nullptr, 16) & ADDR_NO_RANDOMIZE, 0u)
      << "personality " << personality;
  Expect_Run(run, Ten_Numbers_Dialogue, "", 0);
}

}  // namespace
