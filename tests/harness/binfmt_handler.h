// Whether a binfmt_misc handler claims a program. The kernel tries the
// handlers before its own loaders, so a program of a kind it runs itself
// (a 32-bit x86 program on a 64-bit x86 kernel) still runs in the
// handler's emulator when one claims it.
#pragma once

#include <cstddef>
#include <string>

namespace testing_support {

// Whether the handler that `entry` describes (the text its file in
// binfmt_misc reads as: "enabled", "offset 0", "magic 7f45...", "mask ff..."
// lines) claims a program whose file begins with `header`. An entry that is
// disabled, or that claims programs by their name's extension, claims none.
bool Handler_Claims(const std::string& entry, const unsigned char* header, std::size_t size);

// Whether an enabled handler in this mount namespace's binfmt_misc
// (/proc/sys/fs/binfmt_misc) claims the program at `path`. False where
// binfmt_misc is not mounted, is off, or the program cannot be read.
bool Claimed_By_Binfmt_Handler(const std::string& path);

}  // namespace testing_support
