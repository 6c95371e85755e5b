// Small kernel files read with one open, one read and one close: the first
// line, a missing file told from one that cannot be read, and the kernel's
// decimals.
#include "stack/kernel_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

namespace {

// Gives each test a new, empty folder of its own, so a file is missing until the test makes it.
class Kernel_File_Test : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/marrowquint-kernel-file-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    folder_ = name;
  }
  void TearDown() override {
    // rmdir takes only an empty folder, so what a test may have made goes first; for a name it did
    // not make, the call fails without harm.
    unlink((folder_ + "/file").c_str());
    rmdir((folder_ + "/folder").c_str());
    rmdir(folder_.c_str());
  }

  stack::First_Line Read(const std::string& name, std::size_t size = sizeof buffer_) {
    return stack::Read_First_Line(AT_FDCWD, (folder_ + "/" + name).c_str(), buffer_, size);
  }

  std::string folder_;
  char buffer_[32] = {};
};

TEST_F(Kernel_File_Test, TheFirstLineIsRead) {
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // it is read.
  std::ofstream(folder_ + "/file") << "max\nmore\n";
  const stack::First_Line line = Read("file");
  EXPECT_EQ(line.kind, stack::First_Line::Read);
  EXPECT_EQ(line.text, "max");
  std::ofstream(folder_ + "/file") << "12345";
  EXPECT_EQ(Read("file").text, "12345");                       // no newline: the whole file
  // Five bytes fill a buffer of five, which leaves the end of the line unseen; with six, one byte
  // stays free and the line is known to be whole.
  EXPECT_EQ(Read("file", 5).kind, stack::First_Line::Failed);  // may be cut
  EXPECT_EQ(Read("file", 5).error, EOVERFLOW);
  EXPECT_EQ(Read("file", 6).text, "12345");
}

TEST_F(Kernel_File_Test, AMissingFileIsToldFromOneThatCannotBeRead) {
  EXPECT_EQ(Read("file").kind, stack::First_Line::Missing);
  ASSERT_EQ(mkdir((folder_ + "/folder").c_str(), 0755), 0);
  // A folder opens for reading, but read on it gives EISDIR: it exists, so it is not Missing.
  const stack::First_Line line = Read("folder");
  EXPECT_EQ(line.kind, stack::First_Line::Failed);
  EXPECT_EQ(line.error, EISDIR);
  // Relative to a folder's descriptor.
  std::ofstream(folder_ + "/file") << "7\n";
  const int folder = open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  EXPECT_EQ(stack::Read_First_Line(folder, "file", buffer_, sizeof buffer_).text, "7");
  close(folder);
}

TEST(Decimal_Test, OnlyADecimalThatFitsIsOne) {
  EXPECT_EQ(stack::Decimal("0"), 0u);
  EXPECT_EQ(stack::Decimal("18446744073709551615"), UINT64_MAX);
  // 2^64, one more than the largest value that fits. The next case is only 1 in value, yet its
  // length alone has it refused.
  EXPECT_EQ(stack::Decimal("18446744073709551616"), std::nullopt);
  EXPECT_EQ(stack::Decimal("000000000000000000001"), std::nullopt);  // 21 digits
  EXPECT_EQ(stack::Decimal("max"), std::nullopt);
  EXPECT_EQ(stack::Decimal(""), std::nullopt);
  EXPECT_EQ(stack::Decimal("12 "), std::nullopt);
  EXPECT_EQ(stack::Decimal("-1"), std::nullopt);
}

}  // namespace
