/*
 * Finds out whether a binfmt_misc handler registered with the kernel would claim a file, judging
 * by the file's first bytes. Claimed_By_Binfmt_Handler reads those bytes once, then gives
 * Handler_Claims the text of one registration after another until one matches. What cannot be
 * opened or read counts as no claim.
 */
#include "tests/harness/binfmt_handler.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>

namespace testing_support {

namespace {

const std::string Binfmt_Folder = "/proc/sys/fs/binfmt_misc";

// The bytes of a run of hexadecimal digit pairs ("7f454c46").
std::string Hex_Bytes(std::string_view digits) {
  std::string bytes;
  // An unpaired last digit is dropped; a pair that is not hexadecimal makes std::stoi throw.
  for (std::size_t index = 0; index + 1 < digits.size(); index += 2) {
    bytes += static_cast<char>(std::stoi(std::string(digits.substr(index, 2)), nullptr, 16));
  }
  return bytes;
}

std::string Read_Whole(const std::string& path) {
  // A file that cannot be opened gives an empty string, which both callers take as not enabled.
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

}  // namespace

bool Handler_Claims(const std::string& entry, const unsigned char* header, std::size_t size) {
  std::istringstream lines(entry);
  bool enabled = false;
  std::size_t offset = 0;
  std::string magic;
  std::string mask;
  for (std::string line; std::getline(lines, line);) {
    const std::string_view text(line);
    if (text == "enabled") enabled = true;
    if (text.starts_with("offset ")) offset = std::stoul(line.substr(7));
    if (text.starts_with("magic ")) magic = Hex_Bytes(text.substr(6));
    if (text.starts_with("mask ")) mask = Hex_Bytes(text.substr(5));
  }
  // An entry that goes by file extension has no magic, so it claims nothing here. The range check
  // keeps the loop below inside the header.
  if (!enabled || magic.empty() || offset + magic.size() > size) return false;
  // The kernel keeps the magic with the mask applied; a missing mask is all
  // ones.
  for (std::size_t index = 0; index < magic.size(); ++index) {
    // Only bits set in the mask count: magic 02 with mask fe also matches a header byte 03, since
    // 03 ^ 02 = 01 and 01 & fe = 0.
    const auto bits = static_cast<unsigned char>(index < mask.size() ? mask[index] : 0xff);
    if (((header[offset + index] ^ static_cast<unsigned char>(magic[index])) & bits) != 0) {
      return false;
    }
  }
  return true;
}

bool Claimed_By_Binfmt_Handler(const std::string& path) {
  if (Read_Whole(Binfmt_Folder + "/status") != "enabled\n") return false;
  // Magic and offset together lie within the first 128 bytes.
  std::array<unsigned char, 128> header{};
  const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return false;
  // A short file gives a smaller count, which is passed on so that the array's zero padding never
  // matches a magic.
  const ssize_t count = pread(file, header.data(), header.size(), 0);
  close(file);
  if (count <= 0) return false;
  DIR* folder = opendir(Binfmt_Folder.c_str());
  if (folder == nullptr) return false;
  bool claimed = false;
  while (const dirent* handler = readdir(folder)) {
    const std::string name = handler->d_name;
    // The last two are the kernel's control files, not registrations.
    if (name == "." || name == ".." || name == "status" || name == "register") continue;
    claimed = Handler_Claims(Read_Whole(Binfmt_Folder + "/" + name), header.data(),
                             static_cast<std::size_t>(count));
    if (claimed) break;
  }
  closedir(folder);
  return claimed;
}

}  // namespace testing_support
