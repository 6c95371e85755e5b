// Whether the kernel runs a kind of program itself, with a loader of its
// own: the host's kind, and the kind of a compat loader where the kernel
// has one and it is on (32-bit x86 programs on an x86-64 kernel with IA-32
// emulation, 32-bit Arm ones on an arm64 kernel whose processors run them).
// That is not the same as whether the runner knows the kind's call
// numbering (tests/harness/call_numbering.h), nor as whether a binfmt_misc
// handler claims it (tests/harness/binfmt_handler.h).
//
// The kernel's own loader tells: it is handed a probe, a program with the
// kind's ELF identification, type, machine and flags whose one program
// header names an interpreter that does not exist. A loader that takes the
// kind looks for the interpreter and fails with ENOENT; where none takes
// it, the exec fails with ENOEXEC. Nothing of the probe ever runs.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace testing_support {

// The probe for the kind of program whose file begins with `header`: the
// header's first bytes (the whole ELF header of its class) with the program
// and section header fields made over, then one PT_INTERP entry and its
// path, every field in the header's byte order. nullopt where `header` is
// no whole ELF header of a known class and byte order.
std::optional<std::string> Loader_Probe(const unsigned char* header, std::size_t size);

// Whether one of the kernel's own loaders takes the kind of program whose
// file begins with `header`. False also where a binfmt_misc handler took
// the probe (one of any mount namespace's, this one's or not), and the
// kernel runs such a program only through the handler's interpreter: the
// probe's exec succeeds, or fails for want of the handler's interpreter,
// which a second probe, naming a folder for its interpreter, tells from the
// kernel's loader's failure. nullopt where `header` is no ELF header, or no probe could
// be run (no memfd, an exec refused for another reason).
std::optional<bool> Kernel_Loader_Takes(const unsigned char* header, std::size_t size);

// The same for the program at `path`. Where no probe can be run, whether
// the program is of the test program's own kind, which the kernel evidently
// runs. nullopt for a file that cannot be read or holds no ELF header.
std::optional<bool> Kernel_Runs_Kind_Of(const std::string& path);

}  // namespace testing_support
