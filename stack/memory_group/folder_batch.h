// A folder's listing read a batch at a time, as getdents64 hands it over:
// the entries of one batch, and where the listing goes on after it. Nothing
// here reads a folder: stack/memory_group/unnamed_levels_linux.cpp does, and
// the fuzzer feeds batches from memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace stack {

// The records of one batch (struct linux_dirent64: inode, offset, record
// length, type, name with its terminating zero).
class Folder_Batch {
 public:
  Folder_Batch(const char* records, std::size_t length) : records_(records), length_(length) {}

  // The next entry that may be a subfolder: a folder, or of a type the file
  // system does not tell; "." and ".." are left out. False at the end of
  // the batch, and at a record that does not fit in it (Whole() false).
  bool Next_Subfolder(std::string_view& name);
  // Whether every record read was whole.
  bool Whole() const { return whole_; }
  // Where the listing goes on after the records read: the offset of the
  // last one (the position of the entry after it).
  std::int64_t Next_Offset() const { return next_offset_; }

 private:
  const char* records_;
  std::size_t length_;
  std::size_t read_ = 0;
  std::int64_t next_offset_ = 0;
  bool whole_ = true;
};

// Where a folder's listing, read a batch at a time and the folder opened
// again for each batch, is taken up again. On cgroupfs and ext4 an offset
// is a hash of the entry's name, which two names may share: going on from
// there may give entries again or pass some by, and a batch of names of one
// hash would start the same batch again for ever. Each offset must lie past
// the one before; where it does not, the listing cannot be trusted.
class Listing_Position {
 public:
  // Moves on to `next`; false, where it lies not past the offset in use.
  bool Move_To(std::int64_t next) {
    if (next <= offset_) return false;
    offset_ = next;
    return true;
  }
  std::int64_t Offset() const { return offset_; }

 private:
  std::int64_t offset_ = 0;  // the folder's start
};

}  // namespace stack
