/*
 * Reads the first bytes of a program file, reduces them to ELF class, byte order and machine, and
 * compares these with the same three values of the running test program to choose a call
 * numbering. A process is looked up through its /proc exe link and then takes the same path as a
 * file. With the numbering known, a raw call number is sorted into poll-like, select-like or
 * other. A failed read or a header that isn't ELF passes through each lookup as nullopt, so no
 * numbering is guessed.
 */
#include "tests/harness/call_numbering.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cstring>

namespace testing_support {

namespace {

// The i386 numbers of the calls that wait for streams: poll, select
// (_newselect), ppoll and pselect6, and their 64-bit time variants.
constexpr long I386_Poll = 168;
constexpr long I386_New_Select = 142;
constexpr long I386_Pselect6 = 308;
constexpr long I386_Ppoll = 309;
constexpr long I386_Pselect6_Time64 = 413;
constexpr long I386_Ppoll_Time64 = 414;

struct Elf_Kind {
  unsigned char elf_class;
  unsigned char data;
  std::uint16_t machine;
};

// The 32-bit header's 52 bytes are enough for either class, as the three fields read here lie
// within them; a 64-bit header cut short after that still gets a kind.
std::optional<Elf_Kind> Kind_Of_Header(const unsigned char* header, std::size_t size) {
  if (size < sizeof(Elf32_Ehdr) || std::memcmp(header, ELFMAG, SELFMAG) != 0) return std::nullopt;
  Elf_Kind kind{header[EI_CLASS], header[EI_DATA], 0};
  // e_machine lies at the same offset in both classes, in the header's
  // byte order.
  const unsigned char* machine = header + offsetof(Elf32_Ehdr, e_machine);
  // Put together byte by byte, so the host's own order doesn't matter: EM_386 stored as 03 00
  // gives 3 | 0 << 8 = 3. Any data byte other than ELFDATA2LSB is read as big-endian.
  kind.machine = kind.data == ELFDATA2LSB
                     ? static_cast<std::uint16_t>(machine[0] | machine[1] << 8)
                     : static_cast<std::uint16_t>(machine[0] << 8 | machine[1]);
  return kind;
}

std::optional<Elf_Kind> Kind_Of_File(const std::string& path) {
  const std::optional<File_Header> header = Header_Of_File(path);
  if (!header) return std::nullopt;
  return Kind_Of_Header(header->bytes.data(), header->size);
}

// Read once and kept for the life of the process, a failed read included.
std::optional<Elf_Kind> Host_Kind() {
  static const std::optional<Elf_Kind> host = Kind_Of_File("/proc/self/exe");
  return host;
}

std::string Exe_Path(pid_t process) { return "/proc/" + std::to_string(process) + "/exe"; }

std::optional<Call_Numbering> Numbering_Of_Kind(const std::optional<Elf_Kind>& kind) {
  const std::optional<Elf_Kind> host = Host_Kind();
  if (!kind || !host) return std::nullopt;
  if (kind->elf_class == host->elf_class && kind->data == host->data &&
      kind->machine == host->machine) {
    return Call_Numbering::Host;
  }
  // The class is checked along with the machine. An x32 program (EM_X86_64 in the 32-bit class)
  // fails both this test and the one above on a 64-bit host, and gets nullopt.
  if (host->machine == EM_X86_64 && kind->machine == EM_386 && kind->elf_class == ELFCLASS32) {
    return Call_Numbering::I386;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Call_Numbering> Numbering_Of_Header(const unsigned char* header, std::size_t size) {
  return Numbering_Of_Kind(Kind_Of_Header(header, size));
}

std::optional<File_Header> Header_Of_File(const std::string& path) {
  static_assert(sizeof(File_Header::bytes) == sizeof(Elf64_Ehdr), "the longest ELF header");
  const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return std::nullopt;
  File_Header header;
  const ssize_t count = pread(file, header.bytes.data(), header.bytes.size(), 0);
  close(file);
  if (count <= 0) return std::nullopt;
  // A file shorter than the array leaves zeros after its bytes, so readers must go by size.
  header.size = static_cast<std::size_t>(count);
  return header;
}

std::optional<Call_Numbering> Numbering_Of_File(const std::string& path) {
  return Numbering_Of_Kind(Kind_Of_File(path));
}

std::optional<Call_Numbering> Numbering_Of(pid_t process) {
  return Numbering_Of_File(Exe_Path(process));
}

std::string Program_Kind_Of(pid_t process) {
  const std::optional<Elf_Kind> kind = Kind_Of_File(Exe_Path(process));
  if (!kind) return "a program whose file cannot be read as ELF";
  return std::string(kind->elf_class == ELFCLASS32 ? "a 32-bit" : "a 64-bit") +
         " ELF program for machine " + std::to_string(kind->machine);
}

Wait_Call Wait_Call_Of(Call_Numbering numbering, long number) {
  if (numbering == Call_Numbering::I386) {
    switch (number) {
      case I386_Poll:
      case I386_Ppoll:
      case I386_Ppoll_Time64:
        return Wait_Call::Poll;
      case I386_New_Select:
      case I386_Pselect6:
      case I386_Pselect6_Time64:
        return Wait_Call::Select;
      default:
        return Wait_Call::Other;
    }
  }
  // The SYS_ constants are those of the architecture the tests are built for, which is what Host
  // means. Some, such as arm64, have no plain poll or select, hence the guards.
  switch (number) {
#if defined(SYS_poll)
    case SYS_poll:
#endif
    case SYS_ppoll:
      return Wait_Call::Poll;
#if defined(SYS_select)
    case SYS_select:
#endif
    case SYS_pselect6:
      return Wait_Call::Select;
    default:
      return Wait_Call::Other;
  }
}

}  // namespace testing_support
