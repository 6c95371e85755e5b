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
inline constexpr Targets Linux_I686 = 1u << 4;
inline constexpr Targets Linux_Arm = 1u << 5;
inline constexpr Targets Linux_Powerpc64le = 1u << 6;
inline constexpr Targets Linux_S390x = 1u << 7;
inline constexpr Targets Linux_Mips64el = 1u << 8;
inline constexpr Targets Linux_Riscv64 = 1u << 9;
inline constexpr Targets Linux_Powerpc64 = 1u << 10;
inline constexpr Targets Linux_M68k = 1u << 11;
inline constexpr Targets Linux_Sparc64 = 1u << 12;
inline constexpr Targets Linux_Alpha = 1u << 13;
inline constexpr Targets Linux_Hppa = 1u << 14;
inline constexpr Targets Linux = Linux_X86_64 | Linux_Aarch64 | Linux_I686 | Linux_Arm |
                                 Linux_Powerpc64le | Linux_S390x | Linux_Mips64el | Linux_Riscv64 |
                                 Linux_Powerpc64 | Linux_M68k | Linux_Sparc64 | Linux_Alpha |
                                 Linux_Hppa;
inline constexpr Targets Windows = Windows_X64 | Windows_X86;
inline constexpr Targets Every_Target = Linux | Windows;

// The name of the target under test: $MARROWQUINT_TARGET if set, else the
// host's (MARROWQUINT_HOST_TARGET, set by the build). One of linux-x86_64,
// linux-aarch64, linux-i686, linux-arm, linux-powerpc64le, linux-s390x,
// linux-mips64el, linux-riscv64, linux-powerpc64, linux-m68k, linux-sparc64,
// linux-alpha, linux-hppa, windows-x64 and windows-x86: the system and the processor's
// folder under stack/arch/.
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

// Whether the programs run under qemu's user-mode emulation: started by
// the runner ($MARROWQUINT_RUNNER starts with a qemu- command), or by a
// binfmt_misc handler (no runner, and a program that a handler claims or
// of a kind that the kernel's own loaders do not take,
// tests/harness/kernel_loader.h). It emulates the processor, not every part
// of the kernel: it installs no seccomp filter.
bool Runs_Under_Emulator();

// Whether the target under test is the host's own build, which the tests
// can run without being told where its program is. Throws as Is_Target.
bool Is_Host_Target();

}  // namespace testing_support
