/*
 * Walks the directory records of one batch and hands out the names that may be subfolders. Each
 * call goes on where the last one stopped, and the names point into the batch, which must stay in
 * place while they are used. A record that does not fit ends the walk for good.
 */
#include "stack/memory_group/folder_batch.h"

#include <dirent.h>

#include <cstddef>
#include <cstring>

namespace stack {

namespace {

// The layout of struct linux_dirent64, read byte by byte: a batch handed
// over from memory need not be aligned.
constexpr std::size_t Offset_At = 8;
constexpr std::size_t Length_At = 16;
constexpr std::size_t Type_At = 18;
constexpr std::size_t Name_At = 19;
constexpr unsigned char Type_Unknown = 0;  // DT_UNKNOWN
constexpr unsigned char Type_Folder = 4;   // DT_DIR
static_assert(offsetof(dirent64, d_off) == Offset_At && offsetof(dirent64, d_reclen) == Length_At &&
              offsetof(dirent64, d_type) == Type_At && offsetof(dirent64, d_name) == Name_At);
static_assert(DT_UNKNOWN == Type_Unknown && DT_DIR == Type_Folder);

}  // namespace

bool Folder_Batch::Next_Subfolder(std::string_view& name) {
  while (whole_ && read_ < length_) {
    const char* record = records_ + read_;
    const std::size_t left = length_ - read_;
    std::uint16_t record_length = 0;
    // With 19 bytes or fewer left the length stays 0, which the next test refuses.
    if (left > Name_At) std::memcpy(&record_length, record + Length_At, sizeof record_length);
    // The name's zero must lie inside the record: one of 24 bytes has 5 to search.
    const void* end = record_length > Name_At && record_length <= left
                          ? std::memchr(record + Name_At, '\0', record_length - Name_At)
                          : nullptr;
    if (end == nullptr) {
      whole_ = false;
      return false;
    }
    read_ += record_length;
    // Taken before the filter below, so that a batch without subfolders still moves the listing
    // on.
    std::memcpy(&next_offset_, record + Offset_At, sizeof next_offset_);
    const auto type = static_cast<unsigned char>(record[Type_At]);
    name = {record + Name_At,
            static_cast<std::size_t>(static_cast<const char*>(end) - (record + Name_At))};
    const bool folder = type == Type_Folder || type == Type_Unknown;
    if (folder && !name.empty() && name != "." && name != "..") return true;
  }
  return false;
}

}  // namespace stack
