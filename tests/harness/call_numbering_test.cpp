// The runner reads a blocked call in the numbering of the program it
// watches: a 32-bit x86 program on a 64-bit kernel blocks in pselect6 as
// i386 call 308, which is setns on x86-64.
#include "tests/harness/call_numbering.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

using namespace testing_support;

std::vector<unsigned char> Elf_Header(unsigned char elf_class, std::uint16_t machine) {
  std::vector<unsigned char> header(sizeof(Elf64_Ehdr), 0);
  std::memcpy(header.data(), ELFMAG, SELFMAG);
  header[EI_CLASS] = elf_class;
  header[EI_DATA] = ELFDATA2LSB;
  header[offsetof(Elf32_Ehdr, e_machine)] = static_cast<unsigned char>(machine & 0xff);
  header[offsetof(Elf32_Ehdr, e_machine) + 1] = static_cast<unsigned char>(machine >> 8);
  return header;
}

TEST(Call_Numbering_Test, FollowsTheKindOfProgramWatched) {
  std::ifstream self("/proc/self/exe", std::ios::binary);
  const std::vector<unsigned char> host(std::istreambuf_iterator<char>(self), {});
  EXPECT_EQ(Numbering_Of_Header(host.data(), host.size()), Call_Numbering::Host);
  const std::vector<unsigned char> not_elf(64, 'x');
  EXPECT_EQ(Numbering_Of_Header(not_elf.data(), not_elf.size()), std::nullopt);
#if defined(__x86_64__)
  const auto i386 = Elf_Header(ELFCLASS32, EM_386);
  EXPECT_EQ(Numbering_Of_Header(i386.data(), i386.size()), Call_Numbering::I386);
  const auto aarch64 = Elf_Header(ELFCLASS64, EM_AARCH64);
  EXPECT_EQ(Numbering_Of_Header(aarch64.data(), aarch64.size()), std::nullopt);
  EXPECT_EQ(Wait_Call_Of(Call_Numbering::I386, 308), Wait_Call::Select);  // pselect6
  EXPECT_EQ(Wait_Call_Of(Call_Numbering::I386, 168), Wait_Call::Poll);    // poll
  EXPECT_EQ(Wait_Call_Of(Call_Numbering::I386, 414), Wait_Call::Poll);    // ppoll_time64
  EXPECT_EQ(Wait_Call_Of(Call_Numbering::Host, 308), Wait_Call::Other);   // setns
  EXPECT_EQ(Wait_Call_Of(Call_Numbering::Host, 270), Wait_Call::Select);  // pselect6
#endif
}

}  // namespace
