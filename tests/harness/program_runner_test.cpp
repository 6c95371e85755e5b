// What the runner promises the programs it starts, seen from the program's
// side while it waits at its first prompt: runs made from several threads
// at once keep to their own descriptors.
#include "tests/harness/program_runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness/dialogue.h"
#include "tests/harness/expect_run.h"
#include "tests/harness/target.h"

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

}  // namespace
