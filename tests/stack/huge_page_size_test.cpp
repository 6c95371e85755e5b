// The huge page size as the kernel's file tells it, and "no huge pages"
// for a file that is missing or tells something else.
#include "stack/huge_page_size.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <optional>
#include <string>

namespace {

struct Size_Case {
  const char* name;
  std::optional<std::string> contents;  // no file at all when empty
  std::size_t size;
};

class Huge_Page_Size_Test : public ::testing::TestWithParam<Size_Case> {};

TEST_P(Huge_Page_Size_Test, IsWhatTheFileTells) {
  char path[] = "/tmp/marrowquint-hpage-XXXXXX";
  const int descriptor = mkstemp(path);
  ASSERT_GE(descriptor, 0);
  close(descriptor);
  if (GetParam().contents) {
    std::ofstream(path) << *GetParam().contents;
  } else {
    unlink(path);
  }
  EXPECT_EQ(stack::Huge_Page_Size_In(path), GetParam().size);
  unlink(path);
}

constexpr std::size_t MiB = std::size_t{1} << 20;

INSTANTIATE_TEST_SUITE_P(
    Files, Huge_Page_Size_Test,
    ::testing::Values(Size_Case{"TwoMebibytes", "2097152\n", 2 * MiB},
                      Size_Case{"OneMebibyteAsOnS390x", "1048576\n", MiB},
                      Size_Case{"SixteenMebibytesWithoutALineEnd", "16777216", 16 * MiB},
                      Size_Case{"NoFileNoHugePages", std::nullopt, 0},
                      Size_Case{"EmptyFile", "", 0}, Size_Case{"Zero", "0\n", 0},
                      Size_Case{"NotAPowerOfTwo", "3000000\n", 0},
                      Size_Case{"NotANumber", "2M\n", 0},
                      Size_Case{"TooLong", "123456789012345678901234567890\n", 0}),
    [](const ::testing::TestParamInfo<Size_Case>& test) { return test.param.name; });

}  // namespace
