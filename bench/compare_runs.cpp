// Times the real program against the plain-C floor, and against the
// previous release's program where one is given, whole process against
// whole process, on the same inputs: they are run in turn, one run each a
// round, and the medians of wall time and peak resident memory are
// reported with their ratios and the targets they are held to. It reports;
// whatever it measured, it exits 0.
//
//   compare_runs PROGRAM FLOOR [PREVIOUS] [--scratch=DIRECTORY] [--scale=N]
//                [--group=MIB]
//
// The inputs are written to DIRECTORY (default /tmp) and removed
// afterwards; the 256 MiB one is generated there on the fly. N multiplies
// the number of runs of each case. With --group, every run is made in a
// memory control group of MIB MiB of its own, made inside this process's
// (cgroup v1 or v2; root, or a delegated group), as in a container: what
// the program's bound costs where it reads a group. The machine's load is
// printed before and after, as what else runs moves the figures.
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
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

// The memory group the runs are made in, where one was asked for: its
// cgroup.procs, which each child joins before its exec.
std::string group_processes;

struct Case {
  const char* name;
  std::string input_path;
  int runs;
  // The program's time over the floor's at most, and its peak above the
  // floor's at most.
  double time_target;
  double memory_target_mib;
  int expected_status;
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
    if (!group_processes.empty()) {
      const int processes = open(group_processes.c_str(), O_WRONLY);
      if (processes < 0 || write(processes, "0", 1) != 1) _exit(126);
      close(processes);
    }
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
  double seconds, peak_mib;
  int status;
};

// Runs each program once a round, in every order in turn, so that each
// goes first as often as the others and none always runs after the same
// one, on a cache that one has just warmed. A first round warms the inputs
// and programs into the page cache and is not counted.
std::vector<Result> Measure(const std::vector<std::string>& programs, const Case& which) {
  const std::size_t count = programs.size();
  std::vector<std::vector<double>> times(count), peaks(count);
  // An unexpected status is kept over the expected one, so that one odd
  // run shows.
  std::vector<int> statuses(count, which.expected_status);
  for (const std::string& program : programs) Run_Once(program, which.input_path);
  std::vector<std::size_t> order(count);
  for (std::size_t side = 0; side < count; ++side) order[side] = side;
  for (int run = 0; run < which.runs; ++run) {
    for (const std::size_t side : order) {
      const Sample sample = Run_Once(programs[side], which.input_path);
      times[side].push_back(sample.seconds);
      peaks[side].push_back(sample.peak_mib);
      if (sample.status != which.expected_status) statuses[side] = sample.status;
    }
    std::next_permutation(order.begin(), order.end());
  }
  std::vector<Result> results;
  for (std::size_t side = 0; side < count; ++side) {
    results.push_back({Median(times[side]), Median(peaks[side]), statuses[side]});
  }
  return results;
}

// Keeps this process and the programs it starts on one processor, the
// highest-numbered it may use. Left to move between processors, the
// normal run's ratio to the floor moved by some 3% from one `make bench`
// to the next, and two copies of the same program differed by as much;
// pinned, both stay within 0.5%. Returns the processor, or -1 where it
// could not pin.
int Pin_To_One_Processor() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return -1;
  for (int processor = CPU_SETSIZE - 1; processor >= 0; --processor) {
    if (!CPU_ISSET(processor, &allowed)) continue;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(processor, &one);
    return sched_setaffinity(0, sizeof one, &one) == 0 ? processor : -1;
  }
  return -1;
}

// The memory controller's folder of this process's group: cgroup v1's
// memory line, else v2's; empty where neither is there.
std::string Own_Memory_Group(bool& v2) {
  std::FILE* file = std::fopen("/proc/self/cgroup", "r");
  if (file == nullptr) return "";
  char line[4096];
  std::string v1_path, v2_path;
  while (std::fgets(line, sizeof line, file) != nullptr) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    const std::size_t first = text.find(':'), second = text.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = "," + text.substr(first + 1, second - first - 1) + ",";
    if (controllers.find(",memory,") != std::string::npos) v1_path = text.substr(second + 1);
    if (text.rfind("0::", 0) == 0) v2_path = text.substr(3);
  }
  std::fclose(file);
  v2 = v1_path.empty();
  if (!v2) return "/sys/fs/cgroup/memory" + v1_path;
  return v2_path.empty() ? "" : "/sys/fs/cgroup" + (v2_path == "/" ? "" : v2_path);
}

bool Write_Text(const std::string& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return false;
  const bool written = std::fputs(text.c_str(), file) >= 0;
  return std::fclose(file) == 0 && written;
}

// Makes a memory group of `mebibytes` inside this process's and returns its
// folder; empty, with the reason printed, where it cannot.
std::string Make_Memory_Group(long mebibytes) {
  bool v2 = false;
  const std::string own = Own_Memory_Group(v2);
  const std::string folder = own + "/compare-runs-" + std::to_string(getpid());
  if (own.empty() || mkdir(folder.c_str(), 0755) != 0) {
    std::printf("no memory group could be made inside %s: the runs are made without one\n",
                own.empty() ? "this process's (none found)" : own.c_str());
    return "";
  }
  const std::string limit = std::to_string(mebibytes << 20);
  if (!Write_Text(folder + (v2 ? "/memory.max" : "/memory.limit_in_bytes"), limit)) {
    std::printf("%s takes no memory limit (on cgroup v2, its parent must hand the memory"
                " controller down): the runs are made without a group\n", folder.c_str());
    rmdir(folder.c_str());
    return "";
  }
  std::printf("every run in the memory group %s, %ld MiB (cgroup %s)\n", folder.c_str(), mebibytes,
              v2 ? "v2" : "v1");
  return folder;
}

// The machine's load as /proc/loadavg tells it: the averages over one, five
// and fifteen minutes.
std::string Load() {
  std::FILE* file = std::fopen("/proc/loadavg", "r");
  if (file == nullptr) return "unknown";
  char text[128] = "";
  const bool read = std::fgets(text, sizeof text, file) != nullptr;
  std::fclose(file);
  if (!read) return "unknown";
  std::string load(text);
  std::size_t end = 0;
  for (int field = 0; field < 3 && end != std::string::npos; ++field) end = load.find(' ', end + 1);
  return load.substr(0, end);
}

// Where a program/previous time ratio above this is flagged.
constexpr double Regression_Ratio = 1.05;

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> programs;
  std::string scratch = "/tmp";
  int scale = 1;
  long group_mebibytes = 0;
  for (int index = 1; index < argc; ++index) {
    const std::string argument = argv[index];
    if (argument.rfind("--scratch=", 0) == 0) {
      scratch = argument.substr(10);
    } else if (argument.rfind("--group=", 0) == 0) {
      group_mebibytes = std::max(1L, std::atol(argument.c_str() + 8));
    } else if (argument.rfind("--scale=", 0) == 0) {
      scale = std::max(1, std::atoi(argument.c_str() + 8));
    } else {
      programs.push_back(argument);
    }
  }
  if (programs.size() < 2 || programs.size() > 3) {
    std::fprintf(stderr,
                 "usage: %s PROGRAM FLOOR [PREVIOUS] [--scratch=DIRECTORY] [--scale=N]"
                 " [--group=MIB]\n",
                 argv[0]);
    return 2;
  }
  const bool previous = programs.size() == 3;
  enum { Program, Floor, Previous };

  const std::string normal = "3 6\n1 13\n1 14\n46341 46343\n1 35\n";
  std::string deep;
  for (int trial = 0; trial < 5; ++trial) deep += "1 500001\n";
  const std::string prefix = scratch + "/compare-" + std::to_string(getpid()) + "-";
  // The run counts keep the normal run's ratios, some 1 ms a run, within
  // about 0.5% from one `make bench` to the next; the deep cases' times
  // spread more (page faults by the thousand), and their ratios move by a
  // few percent between runs of the same programs.
  const Case cases[] = {
      {"normal run", prefix + "normal", 1001 * scale, 1.02, 1.0, 0},
      {"five trials of depth 500,000", prefix + "deep", 501 * scale, 0.80, 1.0, 0},
      {"stack exhaustion (0 2147483647)", prefix + "exhaustion", 501 * scale, 0.60, 1.0, 1},
      {"256 MiB of blanks first", prefix + "blanks", 11 * scale, 1.05, 1.0, 0},
  };
  Write_File(cases[0].input_path, normal);
  Write_File(cases[1].input_path, deep);
  Write_File(cases[2].input_path, "0 2147483647\n");
  Write_File(cases[3].input_path, normal, std::size_t{256} << 20);

  const std::string group = group_mebibytes > 0 ? Make_Memory_Group(group_mebibytes) : "";
  if (!group.empty()) group_processes = group + "/cgroup.procs";
  const std::string load_before = Load();
  const int processor = Pin_To_One_Processor();
  std::vector<Result> results[4];
  for (int index = 0; index < 4; ++index) results[index] = Measure(programs, cases[index]);
  for (const Case& which : cases) std::remove(which.input_path.c_str());
  if (!group.empty()) rmdir(group.c_str());
  std::printf("the machine's load (1, 5, 15 minutes): %s before, %s after\n", load_before.c_str(),
              Load().c_str());

  std::printf("%-32s %9s %9s %9s %7s %7s %6s | %8s %8s %8s %7s %6s\n", "case (medians)", "prog ms",
              "floor ms", "prev ms", "/floor", "/prev", "target", "prog MiB", "flr MiB", "prev MiB",
              "+floor", "target");
  bool all_met = true, any_slower = false;
  for (int index = 0; index < 4; ++index) {
    const Case& which = cases[index];
    const std::vector<Result>& result = results[index];
    // Stack exhaustion is held to the floor's time for its five deep
    // trials: the floor has no bound to stop at.
    const double floor_seconds = index == 2 ? results[1][Floor].seconds : result[Floor].seconds;
    const double ratio = result[Program].seconds / floor_seconds;
    const double difference = result[Program].peak_mib - result[Floor].peak_mib;
    const bool met = ratio <= which.time_target && difference <= which.memory_target_mib;
    all_met = all_met && met;
    char previous_ms[16] = "-", previous_ratio[16] = "-", previous_mib[16] = "-";
    bool slower = false;
    if (previous) {
      const double against_previous = result[Program].seconds / result[Previous].seconds;
      slower = against_previous > Regression_Ratio;
      any_slower = any_slower || slower;
      std::snprintf(previous_ms, sizeof previous_ms, "%.3f", result[Previous].seconds * 1e3);
      std::snprintf(previous_ratio, sizeof previous_ratio, "%.3f", against_previous);
      std::snprintf(previous_mib, sizeof previous_mib, "%.2f", result[Previous].peak_mib);
    }
    std::printf("%-32s %9.3f %9.3f %9s %7.3f %7s %5.2fx | %8.2f %8.2f %8s %+7.2f %+6.1f%s%s\n",
                which.name, result[Program].seconds * 1e3, floor_seconds * 1e3, previous_ms, ratio,
                previous_ratio, which.time_target, result[Program].peak_mib, result[Floor].peak_mib,
                previous_mib, difference, which.memory_target_mib, met ? "" : "  MISSED",
                slower ? "  slower than the previous release" : "");
    const bool floor_faults = index == 2;
    const bool odd = result[Program].status != which.expected_status ||
                     (!floor_faults && result[Floor].status != which.expected_status) ||
                     (previous && result[Previous].status != which.expected_status);
    if (odd) {
      std::printf("  unexpected exit status (expected %d): program %d, floor %d",
                  which.expected_status, result[Program].status, result[Floor].status);
      if (previous) std::printf(", previous %d", result[Previous].status);
      std::printf("\n");
    }
  }
  std::printf(
      "(stack exhaustion: time until the report, against the floor's five trials of depth\n"
      " 500,000; its memory against the floor's run on the same input, which ends in a\n"
      " fault with status %d. Targets: program/floor time, and peak MiB above the floor's)\n",
      results[2][Floor].status);
  if (processor >= 0) {
    std::printf("every run on processor %d\n", processor);
  } else {
    std::printf("every run on any processor: pinning to one failed\n");
  }
  std::printf("%s", all_met ? "all targets met" : "some targets missed");
  if (previous)
    std::printf(any_slower ? "; slower than the previous release"
                           : "; no slower than the previous release");
  std::printf("\n");
  return 0;
}
