// A folder's listing a batch at a time: the subfolders of a batch, and the
// offsets it goes on from, which must move on.
#include "stack/memory_group/folder_batch.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One record as getdents64 writes it, padded to eight bytes.
std::string Record(std::int64_t offset, unsigned char type, const std::string& name) {
  const std::size_t length = (offsetof(dirent64, d_name) + name.size() + 1 + 7) / 8 * 8;
  std::string record(length, '\0');
  const std::uint64_t inode = 1;
  const auto record_length = static_cast<std::uint16_t>(length);
  std::memcpy(record.data() + offsetof(dirent64, d_ino), &inode, sizeof inode);
  std::memcpy(record.data() + offsetof(dirent64, d_off), &offset, sizeof offset);
  std::memcpy(record.data() + offsetof(dirent64, d_reclen), &record_length, sizeof record_length);
  record[offsetof(dirent64, d_type)] = static_cast<char>(type);
  std::memcpy(record.data() + offsetof(dirent64, d_name), name.data(), name.size());
  return record;
}

std::vector<std::string> Subfolders(const std::string& records, bool& whole,
                                    std::int64_t& next_offset) {
  stack::Folder_Batch batch(records.data(), records.size());
  std::vector<std::string> names;
  for (std::string_view name; batch.Next_Subfolder(name);) names.emplace_back(name);
  whole = batch.Whole();
  next_offset = batch.Next_Offset();
  return names;
}

TEST(Folder_Batch_Test, GivesTheSubfoldersAndWhereTheListingGoesOn) {
  const std::string records = Record(1, DT_DIR, ".") + Record(2, DT_DIR, "..") +
                              Record(7, DT_DIR, "pod") + Record(9, DT_REG, "cgroup.procs") +
                              Record(12, DT_UNKNOWN, "box") + Record(15, DT_LNK, "link");
  bool whole = false;
  std::int64_t next_offset = 0;
  EXPECT_EQ(Subfolders(records, whole, next_offset), (std::vector<std::string>{"pod", "box"}));
  EXPECT_TRUE(whole);
  EXPECT_EQ(next_offset, 15);
}

TEST(Folder_Batch_Test, ARecordThatDoesNotFitEndsTheBatchUnread) {
  const std::string good = Record(3, DT_DIR, "pod");
  for (const std::string& broken : {good.substr(0, good.size() - 1), good + std::string(10, '\0'),
                                    good + Record(5, DT_DIR, "cut").substr(0, 12)}) {
    std::string records = broken;
    bool whole = true;
    std::int64_t next_offset = 0;
    const std::vector<std::string> names = Subfolders(records, whole, next_offset);
    EXPECT_FALSE(whole) << records.size();
    EXPECT_LE(names.size(), 1u);
  }
  // A record length that runs past the batch, or a name without its zero.
  std::string records = good;
  records[offsetof(dirent64, d_reclen)] = static_cast<char>(good.size() + 8);
  bool whole = true;
  std::int64_t next_offset = 0;
  EXPECT_TRUE(Subfolders(records, whole, next_offset).empty());
  EXPECT_FALSE(whole);
  records = good;
  std::memset(records.data() + offsetof(dirent64, d_name), 'x',
              good.size() - offsetof(dirent64, d_name));
  EXPECT_TRUE(Subfolders(records, whole, next_offset).empty());
  EXPECT_FALSE(whole);
}

// Fault g. Offsets that are hashes of names: a batch that ends at an
// offset no further than the one it started from would start it again, or
// pass entries by. The listing cannot be trusted then.
TEST(Listing_Position_Test, EachOffsetMustMoveOn) {
  stack::Listing_Position position;
  EXPECT_EQ(position.Offset(), 0);
  EXPECT_TRUE(position.Move_To(0x1234));
  EXPECT_FALSE(position.Move_To(0x1234));  // two names of one hash
  EXPECT_FALSE(position.Move_To(0x1000));
  EXPECT_EQ(position.Offset(), 0x1234);
  EXPECT_TRUE(position.Move_To(INT64_MAX));
  EXPECT_FALSE(stack::Listing_Position().Move_To(0));
}

}  // namespace
