// The target whose program the end-to-end tests run. The tests themselves
// are built for the host and run a target's program as a process: directly,
// or through the command in $MARROWQUINT_RUNNER (an emulator, a Windows
// program loader). $MARROWQUINT_TARGET names the target; unset, it is the
// host's own build.
//
// Some behaviour belongs to some targets only: stack limits and users are
// Linux matters, CR LF line ends and most exception codes Windows ones. A
// row of such a test names its targets, and the target under test selects
// the rows it runs; the others are reported as skipped.
#pragma once

#include <string>

namespace testing_support {

// A set of targets, one bit for each.
using Targets = unsigned;
inline constexpr Targets Linux_X86_64 = 1u << 0;
inline constexpr Targets Linux_Aarch64 = 1u << 1;
inline constexpr Targets Windows_X64 = 1u << 2;
inline constexpr Targets Windows_X86 = 1u << 3;
inline constexpr Targets Linux = Linux_X86_64 | Linux_Aarch64;
inline constexpr Targets Windows = Windows_X64 | Windows_X86;
inline constexpr Targets Every_Target = Linux | Windows;

// The name of the target under test: $MARROWQUINT_TARGET if set, else the
// host's (MARROWQUINT_HOST_TARGET, set by the build). One of linux-x86_64,
// linux-aarch64, windows-x64 and windows-x86.
std::string Target_Name();

// Whether the target under test is one of `targets`. Throws
// std::invalid_argument for a target name not in the list above.
bool Is_Target(Targets targets);

// Whether the programs under test are the host's sanitized build. Its
// runtime needs signal handlers of its own, a vast address space (terabytes
// of shadow memory), descriptors to load its shared libraries, and reads
// every global at exit: cases that deny it these are not its cases.
#if defined(MARROWQUINT_SANITIZED)
inline constexpr bool Sanitized_Build = true;
#else
inline constexpr bool Sanitized_Build = false;
#endif

// Whether the target under test is the host's own build, which the tests
// can run without being told where its program is. Throws as Is_Target.
bool Is_Host_Target();

}  // namespace testing_support
