#include "tests/harness/target.h"

#include <cstdlib>
#include <stdexcept>

namespace testing_support {

namespace {

struct Named_Target {
  const char* name;
  Targets target;
};

constexpr Named_Target Known_Targets[] = {
    {"linux-x86_64", Linux_X86_64},
    {"linux-aarch64", Linux_Aarch64},
    {"windows-x64", Windows_X64},
    {"windows-x86", Windows_X86},
};

Targets Target_Named(const std::string& name) {
  for (const Named_Target& known : Known_Targets) {
    if (name == known.name) return known.target;
  }
  throw std::invalid_argument("MARROWQUINT_TARGET=" + name +
                              ": not linux-x86_64, linux-aarch64, windows-x64 or windows-x86");
}

Targets Target_Under_Test() { return Target_Named(Target_Name()); }

}  // namespace

std::string Target_Name() {
  const char* name = std::getenv("MARROWQUINT_TARGET");
  return name != nullptr && *name != '\0' ? name : MARROWQUINT_HOST_TARGET;
}

bool Is_Target(Targets targets) { return (Target_Under_Test() & targets) != 0; }

bool Is_Host_Target() { return Target_Under_Test() == Target_Named(MARROWQUINT_HOST_TARGET); }

}  // namespace testing_support
