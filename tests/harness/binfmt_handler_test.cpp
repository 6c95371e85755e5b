// A binfmt_misc handler claims a program by the masked magic at its offset,
// while it is enabled: then the program runs in the handler's emulator,
// whatever the kernel could run itself.
#include "tests/harness/binfmt_handler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testing_support::Handler_Claims;

// The first 20 bytes of a 32-bit x86 executable's ELF header, and the same
// with a shared object's type and a nonzero ABI byte, which the mask below
// lets through.
const std::vector<unsigned char> I386_Executable = {0x7f, 'E', 'L', 'F', 1, 1, 1, 0, 0, 0,
                                                    0,    0,   0,   0,   0, 0, 2, 0, 3, 0};
const std::vector<unsigned char> I386_Shared_Object = {0x7f, 'E', 'L', 'F', 1, 1, 1, 3, 0, 0,
                                                       0,    0,   0,   0,   0, 0, 3, 0, 3, 0};

const std::string I386_Magic = "magic 7f454c4601010100000000000000000002000300\n";
const std::string I386_Mask = "mask fffffffffffefe00fffffffffffffffffeffffff\n";

struct Handler_Case {
  const char* name;
  std::string entry;
  const std::vector<unsigned char>& header;
  bool claims;
};

TEST(Binfmt_Handler_Test, ClaimsByTheMaskedMagicWhileEnabled) {
  const std::string qemu = "interpreter /usr/bin/qemu-i386\nflags: F\n";
  const Handler_Case cases[] = {
      {"enabled, magic and mask", "enabled\n" + qemu + "offset 0\n" + I386_Magic + I386_Mask,
       I386_Executable, true},
      {"the masked bytes differ", "enabled\n" + qemu + "offset 0\n" + I386_Magic + I386_Mask,
       I386_Shared_Object, true},
      {"no mask: every byte counts", "enabled\n" + qemu + "offset 0\n" + I386_Magic,
       I386_Shared_Object, false},
      {"disabled", "disabled\n" + qemu + "offset 0\n" + I386_Magic + I386_Mask, I386_Executable,
       false},
      {"another machine's magic",
       "enabled\n" + qemu + "offset 0\nmagic 7f454c460201010000000000000000000200b700\n",
       I386_Executable, false},
      {"an offset past the header", "enabled\n" + qemu + "offset 4\n" + I386_Magic, I386_Executable,
       false},
      {"by extension", "enabled\n" + qemu + "extension .exe\n", I386_Executable, false},
  };
  for (const Handler_Case& handler : cases) {
    EXPECT_EQ(Handler_Claims(handler.entry, handler.header.data(), handler.header.size()),
              handler.claims)
        << handler.name;
  }
}

}  // namespace
