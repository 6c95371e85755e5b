#include "tests/harness/memory_cgroup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>

namespace testing_support {

namespace {

bool Write_File(const std::string& path, const std::string& text) {
  std::ofstream file(path);
  file << text;
  file.flush();
  return static_cast<bool>(file);
}

bool Exists(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0;
}

// The folder of the test's own memory group, and the file that limits a
// group below it; empty where there is no memory controller at the usual
// places.
struct Hierarchy {
  std::string own_folder;
  std::string limit_file;
};

Hierarchy Find_Hierarchy() {
  std::ifstream groups("/proc/self/cgroup");
  std::string v1_path, v2_path;
  for (std::string line; std::getline(groups, line);) {
    std::istringstream fields(line);
    std::string hierarchy, controllers, path;
    std::getline(fields, hierarchy, ':');
    std::getline(fields, controllers, ':');
    std::getline(fields, path);
    if (("," + controllers + ",").find(",memory,") != std::string::npos) v1_path = path;
    if (hierarchy == "0" && controllers.empty()) v2_path = path;
  }
  if (!v1_path.empty() && Exists("/sys/fs/cgroup/memory/memory.limit_in_bytes")) {
    return {"/sys/fs/cgroup/memory" + v1_path, "memory.limit_in_bytes"};
  }
  for (const std::string mount : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"}) {
    if (!v2_path.empty() && Exists(mount + "/cgroup.controllers") &&
        Exists(mount + v2_path + "/memory.max")) {
      return {mount + v2_path, "memory.max"};
    }
  }
  return {};
}

}  // namespace

Memory_Cgroup::Memory_Cgroup(std::size_t limit) {
  static std::atomic<int> made{0};
  const Hierarchy hierarchy = Find_Hierarchy();
  if (hierarchy.own_folder.empty()) return;
  const std::string folder = hierarchy.own_folder + "/marrowquint-test-" +
                             std::to_string(getpid()) + "-" + std::to_string(made++);
  if (mkdir(folder.c_str(), 0755) != 0) return;
  if (!Write_File(folder + "/" + hierarchy.limit_file, std::to_string(limit))) {
    rmdir(folder.c_str());
    return;
  }
  // No swap to escape to, where the controller counts it apart.
  if (Exists(folder + "/memory.memsw.limit_in_bytes")) {
    Write_File(folder + "/memory.memsw.limit_in_bytes", std::to_string(limit));
  }
  if (Exists(folder + "/memory.swap.max")) Write_File(folder + "/memory.swap.max", "0");
  folder_ = folder;
  procs_ = folder + "/cgroup.procs";
}

Memory_Cgroup::~Memory_Cgroup() {
  if (!folder_.empty()) rmdir(folder_.c_str());
}

bool Memory_Cgroup::Join() const {
  const int file = open(procs_.c_str(), O_WRONLY | O_CLOEXEC);
  if (file < 0) return false;
  // "0" is the writing process itself, in whatever PID namespace it is.
  const bool joined = write(file, "0", 1) == 1;
  close(file);
  return joined;
}

std::string Memory_Cgroup_Unavailable() {
  const Memory_Cgroup probe(64 << 20);
  return probe.Usable() ? "" : "no memory control group can be made here (root and a memory controller are needed)";
}

}  // namespace testing_support
