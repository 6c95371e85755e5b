#include "tests/harness/target.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "tests/harness/binfmt_handler.h"
#include "tests/harness/kernel_loader.h"

namespace testing_support {

namespace {

struct Named_Target {
  const char* name;
  Targets target;
};

constexpr Named_Target Known_Targets[] = {
    {"linux-x86_64", Linux_X86_64},
    {"linux-aarch64", Linux_Aarch64},
    {"linux-i686", Linux_I686},
    {"linux-arm", Linux_Arm},
    {"linux-powerpc64le", Linux_Powerpc64le},
    {"linux-s390x", Linux_S390x},
    {"linux-mips64el", Linux_Mips64el},
    {"linux-riscv64", Linux_Riscv64},
    {"linux-powerpc64", Linux_Powerpc64},
    {"linux-m68k", Linux_M68k},
    {"linux-sparc64", Linux_Sparc64},
    {"linux-alpha", Linux_Alpha},
    {"linux-hppa", Linux_Hppa},
    {"windows-x64", Windows_X64},
    {"windows-x86", Windows_X86},
};

Targets Target_Named(const std::string& name) {
  for (const Named_Target& known : Known_Targets) {
    if (name == known.name) return known.target;
  }
  std::string known_names;
  for (const Named_Target& known : Known_Targets) {
    known_names += std::string(known_names.empty() ? "" : ", ") + known.name;
  }
  throw std::invalid_argument("MARROWQUINT_TARGET=" + name + ": not one of " + known_names);
}

Targets Target_Under_Test() { return Target_Named(Target_Name()); }

}  // namespace

std::string Target_Name() {
  const char* name = std::getenv("MARROWQUINT_TARGET");
  // A variable set to nothing counts as unset.
  return name != nullptr && *name != '\0' ? name : MARROWQUINT_HOST_TARGET;
}

bool Is_Target(Targets targets) { return (Target_Under_Test() & targets) != 0; }

bool Runs_Under_Emulator() {
  const char* runner = std::getenv("MARROWQUINT_RUNNER");
  const std::string command(runner == nullptr ? "" : runner + std::strspn(runner, " \t"));
  if (command.empty()) {
    // Run directly: a binfmt_misc handler that claims the program runs it
    // in an emulator, even where the kernel could run it itself; and one of
    // a kind that no loader of the kernel's own takes gets to run only so,
    // through a handler that this mount namespace may not show. Whether the
    // runner knows the kind's call numbering says neither: an arm64 kernel
    // runs 32-bit Arm programs itself.
    const char* program = std::getenv("MARROWQUINT_PROGRAM");
    return program != nullptr &&
           (Claimed_By_Binfmt_Handler(program) || Kernel_Runs_Kind_Of(program) == false);
  }
  const std::size_t name = command.find_last_of('/', command.find_first_of(" \t")) + 1;
  return command.compare(name, 5, "qemu-") == 0;
}

bool Is_Host_Target() { return Target_Under_Test() == Target_Named(MARROWQUINT_HOST_TARGET); }

}  // namespace testing_support
