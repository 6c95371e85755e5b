// Whether the kernel runs a kind of program itself is its loaders' answer to
// a probe of that kind: a header the loader reads in the kind's own class
// and byte order, and which it takes or refuses as it would the program.
#include "tests/harness/kernel_loader.h"

#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace testing_support;

std::uint64_t Get(const std::string& bytes, std::size_t offset, std::size_t width, bool big) {
  std::uint64_t value = 0;
  for (std::size_t index = 0; index < width; ++index) {
    const auto byte =
        static_cast<unsigned char>(bytes.at(big ? offset + index : offset + width - 1 - index));
    value = value << 8 | byte;
  }
  return value;
}

void Set(std::vector<unsigned char>& bytes, std::size_t offset, std::uint64_t value,
         std::size_t width, bool big) {
  for (std::size_t index = 0; index < width; ++index) {
    bytes.at(big ? offset + width - 1 - index : offset + index) =
        static_cast<unsigned char>(value >> (8 * index));
  }
}

// An ELF header of the given kind, with section headers that the probe must
// not keep. Type, machine and flags sit at the same offsets in both classes.
std::vector<unsigned char> Elf_Header(unsigned char elf_class, unsigned char data,
                                      std::uint16_t machine, std::uint32_t flags) {
  const bool wide = elf_class == ELFCLASS64;
  const bool big = data == ELFDATA2MSB;
  std::vector<unsigned char> header(wide ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr), 0);
  std::memcpy(header.data(), ELFMAG, SELFMAG);
  header[EI_CLASS] = elf_class;
  header[EI_DATA] = data;
  header[EI_VERSION] = EV_CURRENT;
  Set(header, offsetof(Elf32_Ehdr, e_type), ET_DYN, 2, big);
  Set(header, offsetof(Elf32_Ehdr, e_machine), machine, 2, big);
  Set(header, wide ? offsetof(Elf64_Ehdr, e_flags) : offsetof(Elf32_Ehdr, e_flags), flags, 4, big);
  Set(header, wide ? offsetof(Elf64_Ehdr, e_shnum) : offsetof(Elf32_Ehdr, e_shnum), 30, 2, big);
  return header;
}

struct Probe_Case {
  const char* name;
  unsigned char elf_class;
  unsigned char data;
  std::uint16_t machine;
  std::uint32_t flags;
};

TEST(Loader_Probe_Test, NamesAMissingInterpreterInTheKindsOwnLayout) {
  const Probe_Case cases[] = {
      {"32-bit Arm, hard-float EABI 5", ELFCLASS32, ELFDATA2LSB, EM_ARM, 0x05000400},
      {"32-bit big-endian MIPS, o32", ELFCLASS32, ELFDATA2MSB, EM_MIPS, 0x70001007},
      {"64-bit Arm", ELFCLASS64, ELFDATA2LSB, EM_AARCH64, 0},
      {"64-bit big-endian s390x", ELFCLASS64, ELFDATA2MSB, EM_S390, 0},
  };
  for (const Probe_Case& kind : cases) {
    SCOPED_TRACE(kind.name);
    const std::vector<unsigned char> header =
        Elf_Header(kind.elf_class, kind.data, kind.machine, kind.flags);
    const std::optional<std::string> probe = Loader_Probe(header.data(), header.size());
    ASSERT_TRUE(probe);
    const bool wide = kind.elf_class == ELFCLASS64;
    const bool big = kind.data == ELFDATA2MSB;
    const auto field = [&](std::size_t offset32, std::size_t offset64, std::size_t width32,
                           std::size_t width64) {
      return Get(*probe, wide ? offset64 : offset32, wide ? width64 : width32, big);
    };
    // What the loaders choose by: the identification, type, machine, flags.
    EXPECT_EQ(probe->substr(0, EI_NIDENT),
              std::string(reinterpret_cast<const char*>(header.data()), EI_NIDENT));
    EXPECT_EQ(Get(*probe, offsetof(Elf32_Ehdr, e_type), 2, big), ET_DYN);
    EXPECT_EQ(Get(*probe, offsetof(Elf32_Ehdr, e_machine), 2, big), kind.machine);
    EXPECT_EQ(field(offsetof(Elf32_Ehdr, e_flags), offsetof(Elf64_Ehdr, e_flags), 4, 4),
              kind.flags);
    EXPECT_EQ(field(offsetof(Elf32_Ehdr, e_shnum), offsetof(Elf64_Ehdr, e_shnum), 2, 2), 0u);
    ASSERT_EQ(field(offsetof(Elf32_Ehdr, e_phnum), offsetof(Elf64_Ehdr, e_phnum), 2, 2), 1u);
    ASSERT_EQ(field(offsetof(Elf32_Ehdr, e_phentsize), offsetof(Elf64_Ehdr, e_phentsize), 2, 2),
              wide ? sizeof(Elf64_Phdr) : sizeof(Elf32_Phdr));
    // Its one program header: an interpreter whose path, with its NUL, lies
    // within the probe.
    const std::size_t entry =
        field(offsetof(Elf32_Ehdr, e_phoff), offsetof(Elf64_Ehdr, e_phoff), 4, 8);
    EXPECT_EQ(
        field(entry + offsetof(Elf32_Phdr, p_type), entry + offsetof(Elf64_Phdr, p_type), 4, 4),
        PT_INTERP);
    const std::size_t offset =
        field(entry + offsetof(Elf32_Phdr, p_offset), entry + offsetof(Elf64_Phdr, p_offset), 4, 8);
    const std::size_t size =
        field(entry + offsetof(Elf32_Phdr, p_filesz), entry + offsetof(Elf64_Phdr, p_filesz), 4, 8);
    ASSERT_GE(size, 2u);
    ASSERT_LE(offset + size, probe->size());
    EXPECT_EQ(probe->at(offset), '/');
    EXPECT_EQ(probe->at(offset + size - 1), '\0');
  }
}

TEST(Loader_Probe_Test, IsMadeOnlyOfAWholeElfHeader) {
  const std::vector<unsigned char> not_elf(64, 'x');
  EXPECT_FALSE(Loader_Probe(not_elf.data(), not_elf.size()));
  std::vector<unsigned char> cut = Elf_Header(ELFCLASS64, ELFDATA2LSB, EM_X86_64, 0);
  EXPECT_FALSE(Loader_Probe(cut.data(), sizeof(Elf32_Ehdr)));  // a 64-bit header's first 52 bytes
  std::vector<unsigned char> no_class = cut;
  no_class[EI_CLASS] = ELFCLASSNONE;
  EXPECT_FALSE(Loader_Probe(no_class.data(), no_class.size()));
  std::vector<unsigned char> no_order = cut;
  no_order[EI_DATA] = ELFDATANONE;
  EXPECT_FALSE(Loader_Probe(no_order.data(), no_order.size()));
}

struct Kind_Case {
  const char* name;
  std::vector<unsigned char> header;
  std::optional<bool> takes;
};

// Only what holds on every kernel: the kinds of its compat loaders, if it
// has any, are the end-to-end suites' to check (Target_Test), run directly
// on such a kernel.
TEST(Kernel_Loader_Test, TakesTheHostsKindAndRefusesOthers) {
  std::ifstream self("/proc/self/exe", std::ios::binary);
  std::vector<unsigned char> own(sizeof(Elf64_Ehdr));
  self.read(reinterpret_cast<char*>(own.data()), static_cast<std::streamsize>(own.size()));
  ASSERT_TRUE(self);
  const bool own_big = own[EI_DATA] == ELFDATA2MSB;
  const auto own_machine = static_cast<std::uint16_t>(
      Get(std::string(own.begin(), own.end()), offsetof(Elf32_Ehdr, e_machine), 2, own_big));

  std::vector<unsigned char> core = own;
  Set(core, offsetof(Elf32_Ehdr, e_type), ET_CORE, 2, own_big);
  std::vector<unsigned char> other_order = own;
  other_order[EI_DATA] = own_big ? ELFDATA2LSB : ELFDATA2MSB;
  Set(other_order, offsetof(Elf32_Ehdr, e_machine), own_machine, 2, !own_big);
  // A machine that no kernel of the host's runs beside its own.
  const std::vector<unsigned char> foreign = own_machine == EM_S390
                                                 ? Elf_Header(ELFCLASS64, ELFDATA2LSB, EM_X86_64, 0)
                                                 : Elf_Header(ELFCLASS64, ELFDATA2MSB, EM_S390, 0);

  const Kind_Case cases[] = {
      {"the test program's own kind", own, true},
      {"a core dump of that kind", core, false},
      {"that machine in the other byte order", other_order, false},
      {"a machine of another family", foreign, false},
      {"no ELF header", std::vector<unsigned char>(64, 'x'), std::nullopt},
  };
  for (const Kind_Case& kind : cases) {
    EXPECT_EQ(Kernel_Loader_Takes(kind.header.data(), kind.header.size()), kind.takes) << kind.name;
  }
  EXPECT_EQ(Kernel_Runs_Kind_Of("/proc/self/exe"), true);
  EXPECT_EQ(Kernel_Runs_Kind_Of("/nonexistent/program"), std::nullopt);
}

// In a binfmt_misc of a sandbox's own, a handler that claims the probe of a
// foreign kind but whose interpreter is missing fails the probe's exec with
// ENOENT, as the kernel's loader does on the missing interpreter the probe
// names: the handler is no loader of the kernel's.
bool Write_Text(const char* path, const std::string& text) {
  const int file = open(path, O_WRONLY | O_CLOEXEC);
  const bool written =
      file >= 0 && write(file, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (file >= 0) close(file);
  return written;
}

TEST(Kernel_Loader_Test, AHandlerWhoseInterpreterIsMissingIsNoLoaderOfTheKernels) {
  const std::vector<unsigned char> foreign = Elf_Header(ELFCLASS64, ELFDATA2MSB, EM_S390, 0);
  std::string magic, mask;
  for (std::size_t index = 0; index < 20; ++index) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", foreign[index]);
    magic += escaped;
    mask += index >= EI_PAD && index < EI_NIDENT ? "\\x00" : "\\xff";
  }
  const std::string rule = ":marrowquint-missing:M::" + magic + ":" + mask + ":/nonexistent/interp:";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A user namespace mapping only root, and a mount namespace: its own
    // binfmt_misc (Linux 6.7 or later). 77: no such sandbox here.
    const bool sandboxed =
        unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 && Write_Text("/proc/self/setgroups", "deny") &&
        Write_Text("/proc/self/uid_map", "0 0 1") && Write_Text("/proc/self/gid_map", "0 0 1") &&
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        mount("binfmt_misc", "/proc/sys/fs/binfmt_misc", "binfmt_misc", 0, nullptr) == 0 &&
        Write_Text("/proc/sys/fs/binfmt_misc/register", rule);
    if (!sandboxed) _exit(77);
    const std::optional<bool> takes = Kernel_Loader_Takes(foreign.data(), foreign.size());
    _exit(!takes ? 3 : *takes ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no binfmt_misc of a sandbox's own here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: taken for the kernel's loader; 3: no probe ran";
}

}  // namespace
