// Which system call a blocked process is in. /proc/PID/syscall gives the
// number in the numbering of the process's own kind of program: a 32-bit
// x86 program on a 64-bit x86 kernel makes its calls by the i386 numbers.
// An emulator in front of a program (qemu, started by the runner or by a
// binfmt_misc handler) is a program of the host's kind, and makes the
// host's calls; so is wine64, while 32-bit wine makes i386 calls.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>

namespace testing_support {

enum class Call_Numbering { Host, I386 };

// The first bytes of a program file, as many as the longest ELF header
// holds (64), and how many of them the file has.
struct File_Header {
  std::array<unsigned char, 64> bytes{};
  std::size_t size = 0;
};

// The header of the file at `path`; nullopt where it cannot be read or is
// empty.
std::optional<File_Header> Header_Of_File(const std::string& path);

// The kind of program an ELF header describes, from its first bytes: the
// host's own, or one whose calls the kernel numbers another way that the
// runner knows. nullopt for any other (or no ELF header at all).
std::optional<Call_Numbering> Numbering_Of_Header(const unsigned char* header, std::size_t size);

// The numbering of the calls a program file would make where the kernel
// runs it itself; nullopt for a program of another kind (or no program).
std::optional<Call_Numbering> Numbering_Of_File(const std::string& path);

// The numbering of the calls a running process makes, from its program file
// (/proc/PID/exe: the emulator where a binfmt_misc handler stands in front).
std::optional<Call_Numbering> Numbering_Of(pid_t process);

// The kind of program a process runs, in words, for a message.
std::string Program_Kind_Of(pid_t process);

// The calls a process waits for streams with.
enum class Wait_Call { Poll, Select, Other };

Wait_Call Wait_Call_Of(Call_Numbering numbering, long number);

}  // namespace testing_support
