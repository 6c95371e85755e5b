#include "tests/harness/kernel_loader.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "tests/harness/call_numbering.h"

namespace testing_support {

namespace {

// Absolute, so that the loader's look-up does not depend on the folder the
// tests run in. A loader that took the kind fails on it with ENOENT, or with
// ENOTDIR should a file stand where its folder would.
constexpr char Missing_Interpreter[] = "/nonexistent/marrowquint-loader-probe";
// A folder that is always there: a loader that took the kind fails on it
// otherwise (EACCES), where a binfmt_misc handler whose own interpreter is
// missing fails with ENOENT all the same.
constexpr char Folder_Interpreter[] = "/";

// Writes the `width` low bytes of `value` at `offset`, in the given order.
void Put(std::string& image, std::size_t offset, std::uint64_t value, std::size_t width,
         bool big_endian) {
  for (std::size_t index = 0; index < width; ++index) {
    const std::size_t at = big_endian ? offset + width - 1 - index : offset + index;
    image[at] = static_cast<char>((value >> (8 * index)) & 0xff);
  }
}

// The probe of one ELF class: its header, its one program header, then the
// interpreter's path with its NUL, which the loader requires.
template <typename Header, typename Entry>
std::string Probe_Of_Class(const unsigned char* header, bool big_endian, const char* interpreter) {
  const std::size_t interpreter_size = std::strlen(interpreter) + 1;
  std::string image(reinterpret_cast<const char*>(header), sizeof(Header));
  image.append(sizeof(Entry), '\0');
  image.append(interpreter, interpreter_size);
  const auto put = [&](std::size_t offset, std::uint64_t value, std::size_t width) {
    Put(image, offset, value, width, big_endian);
  };
  put(offsetof(Header, e_phoff), sizeof(Header), sizeof(Header::e_phoff));
  put(offsetof(Header, e_shoff), 0, sizeof(Header::e_shoff));
  put(offsetof(Header, e_ehsize), sizeof(Header), sizeof(Header::e_ehsize));
  put(offsetof(Header, e_phentsize), sizeof(Entry), sizeof(Header::e_phentsize));
  put(offsetof(Header, e_phnum), 1, sizeof(Header::e_phnum));
  put(offsetof(Header, e_shentsize), 0, sizeof(Header::e_shentsize));
  put(offsetof(Header, e_shnum), 0, sizeof(Header::e_shnum));
  put(offsetof(Header, e_shstrndx), 0, sizeof(Header::e_shstrndx));
  const std::size_t entry = sizeof(Header);
  put(entry + offsetof(Entry, p_type), PT_INTERP, sizeof(Entry::p_type));
  put(entry + offsetof(Entry, p_offset), sizeof(Header) + sizeof(Entry), sizeof(Entry::p_offset));
  put(entry + offsetof(Entry, p_filesz), interpreter_size, sizeof(Entry::p_filesz));
  put(entry + offsetof(Entry, p_memsz), interpreter_size, sizeof(Entry::p_memsz));
  put(entry + offsetof(Entry, p_flags), PF_R, sizeof(Entry::p_flags));
  put(entry + offsetof(Entry, p_align), 1, sizeof(Entry::p_align));
  return image;
}

bool Write_All(int file, const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t count = write(file, bytes.data() + done, bytes.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    done += static_cast<std::size_t>(count);
  }
  return true;
}

// The error of the exec of `image`, or 0 where it succeeded: a handler's
// interpreter took the probe over (and, unable to find its interpreter in
// turn, ended). nullopt where no exec could be tried.
std::optional<int> Exec_Error(const std::string& image) {
  const int probe = memfd_create("loader-probe", MFD_CLOEXEC);
  if (probe < 0) return std::nullopt;
  int report[2];
  if (!Write_All(probe, image) || pipe2(report, O_CLOEXEC) != 0) {
    close(probe);
    return std::nullopt;
  }
  // Other threads of the tests may be starting programs: the child makes
  // system calls only.
  const pid_t child = fork();
  if (child == 0) {
    // A handler's interpreter is given the probe by its /dev/fd path, so
    // the descriptor it is exec'd by stays open across the exec; above the
    // standard streams, which are closed so that an interpreter's complaint
    // goes nowhere.
    const int program = fcntl(probe, F_DUPFD, STDERR_FILENO + 1);
    close(STDIN_FILENO);
    close(STDOUT_FILENO);
    close(STDERR_FILENO);
    char name[] = "loader-probe";
    char* const arguments[] = {name, nullptr};
    char* const environment[] = {nullptr};
    fexecve(program, arguments, environment);
    const int error = errno;
    (void)!write(report[1], &error, sizeof error);
    _exit(127);
  }
  close(probe);
  close(report[1]);
  if (child < 0) {
    close(report[0]);
    return std::nullopt;
  }
  int error = 0;
  ssize_t count;
  do {
    count = read(report[0], &error, sizeof error);
  } while (count < 0 && errno == EINTR);
  close(report[0]);
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  return count == sizeof error ? error : 0;
}

// The probe naming `interpreter`; nullopt as Loader_Probe's.
std::optional<std::string> Probe_Naming(const unsigned char* header, std::size_t size,
                                        const char* interpreter) {
  if (size < EI_NIDENT || std::memcmp(header, ELFMAG, SELFMAG) != 0) return std::nullopt;
  const unsigned char order = header[EI_DATA];
  if (order != ELFDATA2LSB && order != ELFDATA2MSB) return std::nullopt;
  const bool big_endian = order == ELFDATA2MSB;
  if (header[EI_CLASS] == ELFCLASS32 && size >= sizeof(Elf32_Ehdr)) {
    return Probe_Of_Class<Elf32_Ehdr, Elf32_Phdr>(header, big_endian, interpreter);
  }
  if (header[EI_CLASS] == ELFCLASS64 && size >= sizeof(Elf64_Ehdr)) {
    return Probe_Of_Class<Elf64_Ehdr, Elf64_Phdr>(header, big_endian, interpreter);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> Loader_Probe(const unsigned char* header, std::size_t size) {
  return Probe_Naming(header, size, Missing_Interpreter);
}

std::optional<bool> Kernel_Loader_Takes(const unsigned char* header, std::size_t size) {
  const std::optional<std::string> probe = Loader_Probe(header, size);
  if (!probe) return std::nullopt;
  const std::optional<int> error = Exec_Error(*probe);
  if (!error) return std::nullopt;
  if (*error == ENOEXEC || *error == 0) return false;
  if (*error != ENOENT && *error != ENOTDIR) return std::nullopt;  // a memfd that may not be run
  // ENOENT is also a binfmt_misc handler's whose interpreter is missing:
  // the same probe naming a folder for its interpreter tells them apart.
  const std::optional<int> folder_error =
      Exec_Error(*Probe_Naming(header, size, Folder_Interpreter));
  if (!folder_error) return std::nullopt;
  return *folder_error != ENOENT && *folder_error != ENOTDIR;
}

std::optional<bool> Kernel_Runs_Kind_Of(const std::string& path) {
  const std::optional<File_Header> header = Header_Of_File(path);
  if (!header) return std::nullopt;
  const unsigned char* const bytes = header->bytes.data();
  if (!Loader_Probe(bytes, header->size)) return std::nullopt;
  const std::optional<bool> takes = Kernel_Loader_Takes(bytes, header->size);
  if (takes) return takes;
  return Numbering_Of_Header(bytes, header->size) == Call_Numbering::Host;
}

}  // namespace testing_support
