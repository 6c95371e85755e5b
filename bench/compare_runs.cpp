// Times the real program against the plain-C floor, whole process against
// whole process, on the same inputs: the two are run alternately, one run
// each in turn, and the medians of wall time and peak resident memory are
// reported with their ratios and the targets they are held to.
//
//   compare_runs PROGRAM FLOOR [SCRATCH_DIRECTORY] [RUNS_SCALE]
//
// The inputs are written to SCRATCH_DIRECTORY (default /tmp) and removed
// afterwards; the 256 MiB one is generated there on the fly.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Case {
  const char* name;
  std::string input_path;
  int runs;
};

struct Sample {
  double seconds;
  double peak_mib;
  int status;  // exit status, or 128 + signal
};

// The child is made by fork, not vfork or posix_spawn: the peak the kernel
// reports for a child is the highest of every address space it had, the
// one before its exec too. A forked child's first one holds this process's
// written pages, about half a MiB while this process is linked whole and
// keeps no large buffer (Write_File), less than any program here takes;
// one that shared this address space would report all of it.
Sample Run_Once(const std::string& program, const std::string& input_path) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    const int in = open(input_path.c_str(), O_RDONLY);
    const int null = open("/dev/null", O_WRONLY);
    dup2(in, 0);
    dup2(null, 1);
    dup2(null, 2);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return {elapsed.count(), static_cast<double>(usage.ru_maxrss) / 1024.0, code};
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The blanks go out from a small buffer on the stack: a large one from the
// heap would stay resident in this process after it is freed, and every
// child's peak would count it (Run_Once).
void Write_File(const std::string& path, const std::string& text, std::size_t leading_blanks = 0) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    std::perror(path.c_str());
    std::exit(2);
  }
  char blanks[4096];
  std::memset(blanks, ' ', sizeof blanks);
  for (std::size_t written = 0; written < leading_blanks; written += sizeof blanks) {
    std::fwrite(blanks, 1, std::min(sizeof blanks, leading_blanks - written), file);
  }
  std::fputs(text.c_str(), file);
  std::fclose(file);
}

struct Result {
  double program_seconds, floor_seconds;
  double program_mib, floor_mib;
  int program_status, floor_status;
};

Result Measure(const std::string& program, const std::string& floor, const Case& which) {
  std::vector<double> times[2], peaks[2];
  int statuses[2] = {0, 0};
  const std::string* commands[2] = {&program, &floor};
  for (int run = 0; run < which.runs; ++run) {
    // Alternate which of the two goes first, so that neither always runs
    // on a cache the other has just warmed.
    for (int turn = 0; turn < 2; ++turn) {
      const int side = (run + turn) % 2;
      const Sample sample = Run_Once(*commands[side], which.input_path);
      times[side].push_back(sample.seconds);
      peaks[side].push_back(sample.peak_mib);
      statuses[side] = sample.status;
    }
  }
  return {Median(times[0]), Median(times[1]), Median(peaks[0]),
          Median(peaks[1]), statuses[0],      statuses[1]};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PROGRAM FLOOR [SCRATCH_DIRECTORY] [RUNS_SCALE]\n", argv[0]);
    return 2;
  }
  const std::string program = argv[1], floor = argv[2];
  const std::string scratch = argc > 3 ? argv[3] : "/tmp";
  const int scale = argc > 4 ? std::max(1, std::atoi(argv[4])) : 1;

  const std::string normal = "3 6\n1 13\n1 14\n46341 46343\n1 35\n";
  std::string deep;
  for (int trial = 0; trial < 5; ++trial) deep += "1 500001\n";
  const std::string prefix = scratch + "/compare-" + std::to_string(getpid()) + "-";
  const Case cases[] = {
      {"normal run", prefix + "normal", 21 * scale},
      {"five trials of depth 500,000", prefix + "deep", 11 * scale},
      {"stack exhaustion (0 2147483647)", prefix + "exhaustion", 11 * scale},
      {"256 MiB of blanks first", prefix + "blanks", 5 * scale},
  };
  Write_File(cases[0].input_path, normal);
  Write_File(cases[1].input_path, deep);
  Write_File(cases[2].input_path, "0 2147483647\n");
  Write_File(cases[3].input_path, normal, std::size_t{256} << 20);

  Result results[4];
  for (int index = 0; index < 4; ++index) results[index] = Measure(program, floor, cases[index]);
  for (const Case& which : cases) std::remove(which.input_path.c_str());

  std::printf("%-34s %12s %12s %7s %8s %10s %10s %9s\n", "case (medians)", "program ms", "floor ms",
              "ratio", "target", "prog MiB", "floor MiB", "diff MiB");
  const double targets[4] = {1.00, 0.80, 0.60, 1.05};
  bool all_met = true;
  for (int index = 0; index < 4; ++index) {
    const Result& result = results[index];
    // Stack exhaustion is held to the floor's time for its five deep trials.
    const double reference = index == 2 ? results[1].floor_seconds : result.floor_seconds;
    const double ratio = result.program_seconds / reference;
    const double difference = result.program_mib - result.floor_mib;
    const bool met = ratio <= targets[index] && difference <= 1.0;
    all_met = all_met && met;
    std::printf("%-34s %12.3f %12.3f %7.3f %7.2fx %10.2f %10.2f %+9.2f %s\n", cases[index].name,
                result.program_seconds * 1e3, reference * 1e3, ratio, targets[index],
                result.program_mib, result.floor_mib, difference, met ? "" : " MISSED");
    if (index != 2 && (result.program_status != 0 || result.floor_status != 0)) {
      std::printf("  unexpected exit status: program %d, floor %d\n", result.program_status,
                  result.floor_status);
    }
  }
  std::printf(
      "(stack exhaustion: time until the report, against the floor's five trials of depth\n"
      " 500,000; its memory against the floor's run on the same input, which ends in a\n"
      " fault with status %d)\n",
      results[2].floor_status);
  std::printf(all_met ? "all targets met\n" : "some targets missed\n");
  return 0;
}
