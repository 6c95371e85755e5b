#include "tests/harness/memory_cgroup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <sstream>
#include <vector>

#include "tests/harness/whole_file.h"

namespace testing_support {

namespace {

// The v2 group that the test's own processes are moved to, beside the
// groups made for its runs.
const std::string Leaf_Name = "marrowquint-tests";

bool Exists(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0;
}

bool Has_Word(const std::string& text, const std::string& word) {
  std::istringstream words(text);
  for (std::string each; words >> each;) {
    if (each == word) return true;
  }
  return false;
}

// Makes the v2 group `group` hand the memory controller down to groups
// made inside it. A group other than the hierarchy's root may do that only
// while it holds no process: its processes move to the leaf first. A
// process that starts in the group meanwhile (ctest starting another test)
// makes the kernel refuse (EBUSY), and the move is made again.
bool Hand_Memory_Down(const std::string& group) {
  const std::string control = group + "/cgroup.subtree_control";
  if (Has_Word(Read_Whole_File(control), "memory")) return true;
  if (!Has_Word(Read_Whole_File(group + "/cgroup.controllers"), "memory")) return false;
  // The root, which alone has no cgroup.type, may hold processes and still
  // hand controllers down.
  const bool root = !Exists(group + "/cgroup.type");
  const std::string leaf = group + "/" + Leaf_Name;
  if (!root && mkdir(leaf.c_str(), 0755) != 0 && errno != EEXIST) return false;
  for (int attempt = 0; attempt < 16; ++attempt) {
    if (!root) {
      std::istringstream processes(Read_Whole_File(group + "/cgroup.procs"));
      // One that has ended meanwhile cannot be moved: that is no matter.
      for (std::string process; processes >> process;) {
        Write_Whole_File(leaf + "/cgroup.procs", process);
      }
    }
    if (Write_Whole_File(control, "+memory")) return true;
    // Another test's process may have done it in the meantime.
    if (Has_Word(Read_Whole_File(control), "memory")) return true;
  }
  return false;
}

// The folder that groups for the test's runs are made in, and whether it is
// of cgroup v2; an empty folder where there is no memory controller at the
// usual places, or it cannot be handed down.
struct Hierarchy {
  std::string folder;
  bool v2 = false;
};

Hierarchy Find_Hierarchy() {
  std::istringstream groups(Read_Whole_File("/proc/self/cgroup"));
  std::string v1_path, v2_path;
  bool v2_found = false;
  for (std::string line; std::getline(groups, line);) {
    std::istringstream fields(line);
    std::string hierarchy, controllers, path;
    std::getline(fields, hierarchy, ':');
    std::getline(fields, controllers, ':');
    std::getline(fields, path);
    if (("," + controllers + ",").find(",memory,") != std::string::npos) v1_path = path;
    if (hierarchy == "0" && controllers.empty()) {
      v2_path = path;
      v2_found = true;
    }
  }
  if (!v1_path.empty() && Exists("/sys/fs/cgroup/memory/memory.limit_in_bytes")) {
    return {"/sys/fs/cgroup/memory" + v1_path, false};
  }
  if (!v2_found) return {};
  while (!v2_path.empty() && v2_path.back() == '/') v2_path.pop_back();
  // A test process started in the leaf makes its groups beside it.
  const std::string leaf_suffix = "/" + Leaf_Name;
  if (v2_path.size() >= leaf_suffix.size() &&
      v2_path.compare(v2_path.size() - leaf_suffix.size(), leaf_suffix.size(), leaf_suffix) == 0) {
    v2_path.resize(v2_path.size() - leaf_suffix.size());
  }
  for (const std::string mount : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"}) {
    const std::string group = mount + v2_path;
    if (Exists(mount + "/cgroup.controllers") && Exists(group) && Hand_Memory_Down(group)) {
      return {group, true};
    }
  }
  return {};
}

std::string Unique_Name() {
  static std::atomic<int> made{0};
  return "marrowquint-test-" + std::to_string(getpid()) + "-" + std::to_string(made++);
}

}  // namespace

Memory_Cgroup::Memory_Cgroup(std::size_t limit) {
  const Hierarchy hierarchy = Find_Hierarchy();
  if (hierarchy.folder.empty()) return;
  v2_ = hierarchy.v2;
  Make(hierarchy.folder + "/" + Unique_Name(), limit);
}

Memory_Cgroup::Memory_Cgroup(const Memory_Cgroup& parent, std::optional<std::size_t> limit) {
  if (!parent.Usable()) return;
  v2_ = parent.v2_;
  // The parent holds no process, so it may hand the controller down.
  if (v2_ && !Has_Word(Read_Whole_File(parent.folder_ + "/cgroup.subtree_control"), "memory") &&
      !Write_Whole_File(parent.folder_ + "/cgroup.subtree_control", "+memory")) {
    return;
  }
  Make(parent.folder_ + "/" + Unique_Name(), limit);
}

void Memory_Cgroup::Make(const std::string& folder, std::optional<std::size_t> limit) {
  if (mkdir(folder.c_str(), 0755) != 0) return;
  if (limit) {
    if (!Write_Whole_File(folder + (v2_ ? "/memory.max" : "/memory.limit_in_bytes"),
                          std::to_string(*limit))) {
      rmdir(folder.c_str());
      return;
    }
    // No swap to escape to, where the controller counts it apart.
    if (Exists(folder + "/memory.memsw.limit_in_bytes")) {
      Write_Whole_File(folder + "/memory.memsw.limit_in_bytes", std::to_string(*limit));
    }
  }
  if (Exists(folder + "/memory.swap.max")) Write_Whole_File(folder + "/memory.swap.max", "0");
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

bool Memory_Cgroup::Move(pid_t process) const {
  return Write_Whole_File(procs_, std::to_string(process));
}

std::string Memory_Cgroup::File(Group_File file) const {
  switch (file) {
    case Group_File::Limit:
      return folder_ + (v2_ ? "/memory.max" : "/memory.limit_in_bytes");
    case Group_File::High_Limit:
      return v2_ ? folder_ + "/memory.high" : "";
    case Group_File::Usage:
      return folder_ + (v2_ ? "/memory.current" : "/memory.usage_in_bytes");
    case Group_File::Statistics:
      return folder_ + "/memory.stat";
    case Group_File::Processes:
      return folder_ + "/cgroup.procs";
  }
  return "";
}

std::optional<std::uint64_t> Memory_Cgroup::Usage() const {
  std::istringstream text(Read_Whole_File(File(Group_File::Usage)));
  std::uint64_t usage = 0;
  if (!(text >> usage)) return std::nullopt;
  return usage;
}

std::optional<std::uint64_t> Memory_Cgroup::Oom_Kills() const {
  std::istringstream lines(
      Read_Whole_File(folder_ + (v2_ ? "/memory.events" : "/memory.oom_control")));
  for (std::string name; lines >> name;) {
    std::uint64_t count = 0;
    if (!(lines >> count)) return std::nullopt;
    if (name == "oom_kill") return count;
  }
  return std::nullopt;
}

bool Memory_Cgroup::Set_Limit(std::size_t limit) const {
  return Write_Whole_File(File(Group_File::Limit), std::to_string(limit));
}

std::string Memory_Cgroup_Unavailable() {
  const Memory_Cgroup probe(64 << 20);
  return probe.Usable() ? "" : "no memory control group can be made here (root and a memory controller are needed)";
}

namespace {

// In a forked child: `bytes` of a new unnamed file on /var/tmp's disk
// written, mapped and locked in memory, with calls that are safe there.
bool Hold_Locked_Page_Cache(std::size_t bytes) {
  const int file = open("/var/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (file < 0) return false;
  char block[4096];
  for (char& byte : block) byte = 'x';
  for (std::size_t written = 0; written < bytes; written += sizeof block) {
    if (write(file, block, sizeof block) != static_cast<ssize_t>(sizeof block)) return false;
  }
  if (fsync(file) != 0) return false;
  void* mapped = mmap(nullptr, bytes, PROT_READ, MAP_SHARED, file, 0);
  return mapped != MAP_FAILED && mlock(mapped, bytes) == 0;
}

}  // namespace

Memory_Holder::Memory_Holder(const Memory_Cgroup& group, std::size_t bytes, Held held) {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return;
  process_ = fork();
  if (process_ == 0) {
    close(ready[0]);
    if (!group.Join()) _exit(1);
    if (held == Held::Locked_Page_Cache) {
      if (!Hold_Locked_Page_Cache(bytes) || write(ready[1], "x", 1) != 1) _exit(1);
      for (;;) pause();
    }
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) _exit(1);
    auto* bytes_held = static_cast<volatile char*>(memory);
    for (std::size_t offset = 0; offset < bytes; offset += 4096) bytes_held[offset] = 1;
    if (held == Held::Freed_Lazily_And_Written_Again) {
      if (madvise(memory, bytes, MADV_FREE) != 0) _exit(1);
      for (std::size_t offset = 0; offset < bytes; offset += 4096) bytes_held[offset] = 2;
    }
    if (write(ready[1], "x", 1) != 1) _exit(1);
    for (;;) pause();
  }
  close(ready[1]);
  char byte = 0;
  // The byte comes once every page is touched; the end of the pipe alone,
  // if the process failed or was killed first.
  holding_ = process_ > 0 && read(ready[0], &byte, 1) == 1;
  close(ready[0]);
}

bool Memory_Holder::Holding() const {
  if (!holding_) return false;
  siginfo_t info{};
  const bool ended = waitid(P_PID, static_cast<id_t>(process_), &info,
                            WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == process_;
  return !ended;
}

Memory_Holder::~Memory_Holder() {
  if (process_ <= 0) return;
  kill(process_, SIGKILL);
  waitpid(process_, nullptr, 0);
}

File_Cache::File_Cache(const Memory_Cgroup& group, std::size_t bytes, const std::string& folder) {
  std::string name = folder + "/marrowquint-cache-XXXXXX";
  const int created = mkostemp(name.data(), O_CLOEXEC);
  if (created < 0) return;
  close(created);
  path_ = name;
  std::vector<char> block(1 << 20, 'x');
  const pid_t process = fork();
  if (process < 0) return;
  if (process == 0) {
    if (!group.Join()) _exit(1);
    const int file = open(path_.c_str(), O_RDWR | O_CLOEXEC);
    if (file < 0) _exit(1);
    for (std::size_t written = 0; written < bytes; written += block.size()) {
      if (write(file, block.data(), block.size()) != static_cast<ssize_t>(block.size())) _exit(1);
    }
    if (fsync(file) != 0 || lseek(file, 0, SEEK_SET) != 0) _exit(1);
    while (read(file, block.data(), block.size()) > 0) {
    }
    _exit(0);
  }
  int status = 0;
  waitpid(process, &status, 0);
  filled_ = WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

File_Cache::~File_Cache() {
  if (!path_.empty()) unlink(path_.c_str());
}

}  // namespace testing_support
