// The program reads input of any size in the same memory: 256 MiB of blanks
// before the first literal, or a first literal 64 MiB long, take no more
// peak resident memory than the ten numbers of an ordinary run, and give
// the same dialogue. The large inputs are generated while the program
// reads them, never stored.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "tests/harness/program_runner.h"

namespace {

constexpr std::size_t MiB = std::size_t{1} << 20;
const std::string Ten_Numbers = "3 6\n1 13\n1 14\n46341 46343\n1 35\n";

// Input made of `count` copies of `fill` followed by `tail`.
struct Input {
  std::size_t count;
  char fill;
  std::string tail;
};

struct Outcome {
  std::string out;
  int status = -1;
  long peak_kib = 0;
};

void Write_All(int descriptor, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(descriptor, bytes, size);
    if (written <= 0) return;  // the program stopped reading
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
}

Outcome Run_Program(const Input& input) {
  int to_program[2], from_program[2];
  if (pipe(to_program) != 0 || pipe(from_program) != 0) std::abort();
  const std::string program =
      testing_support::Program_Path("MARROWQUINT_PROGRAM", MARROWQUINT_PROGRAM);
  const pid_t child = fork();
  if (child == 0) {
    dup2(to_program[0], 0);
    dup2(from_program[1], 1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    for (const int descriptor : {to_program[0], to_program[1], from_program[0], from_program[1]}) {
      close(descriptor);
    }
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(to_program[0]);
  close(from_program[1]);
  signal(SIGPIPE, SIG_IGN);
  // The whole dialogue's output fits in the pipe, so the program never
  // waits for it to be read while the input is still being written.
  const std::string chunk(MiB, input.fill);
  for (std::size_t written = 0; written < input.count; written += chunk.size()) {
    Write_All(to_program[1], chunk.data(), std::min(chunk.size(), input.count - written));
  }
  Write_All(to_program[1], input.tail.data(), input.tail.size());
  close(to_program[1]);

  Outcome outcome;
  char buffer[4096];
  for (ssize_t got; (got = read(from_program[0], buffer, sizeof buffer)) > 0;) {
    outcome.out.append(buffer, static_cast<std::size_t>(got));
  }
  close(from_program[0]);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.peak_kib = usage.ru_maxrss;
  return outcome;
}

struct Large_Input {
  const char* name;
  Input input;
};

class Flat_Memory_Test : public ::testing::TestWithParam<Large_Input> {};

TEST_P(Flat_Memory_Test, LargeInputTakesTheMemoryOfTenNumbers) {
  const Outcome ordinary = Run_Program({0, ' ', Ten_Numbers});
  ASSERT_EQ(ordinary.status, 0);
  const Outcome large = Run_Program(GetParam().input);
  EXPECT_EQ(large.status, 0);
  EXPECT_EQ(large.out, ordinary.out);
  // Peak memory is measured in pages and varies by a few between runs.
  constexpr long Tolerance_Kib = 512;
  EXPECT_LE(large.peak_kib, ordinary.peak_kib + Tolerance_Kib)
      << "ten numbers: " << ordinary.peak_kib << " KiB";
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, Flat_Memory_Test,
    ::testing::Values(Large_Input{"BlanksBeforeTheFirstLiteral", {256 * MiB, ' ', Ten_Numbers}},
                      // 64 MiB of leading zeros, then the 3 that ends the first literal.
                      Large_Input{"LongFirstLiteral", {64 * MiB, '0', Ten_Numbers}}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
