/*
 * Opens folders by path or by name below an open folder, and reads files in them as text sources.
 * A short path is opened in one call; a longer one goes through Walk, which enters one component
 * after another and holds one folder between steps. Failed opens leave their errno in error_. The
 * opens share static name and path buffers, so two at the same time would overwrite each other's
 * text.
 */
#include "stack/memory_group/group_folder_linux.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "stack/kernel_file.h"

namespace stack {

namespace {

// Static, so that an open takes no room on the stack it measures.
char name_text[NAME_MAX + 1];
char path_text[PATH_MAX];

int Folder_Flags(bool listing) { return O_DIRECTORY | (listing ? 0 : O_PATH); }

}  // namespace

bool No_Descriptor(int error) { return error == EMFILE || error == ENFILE || error == ENOMEM; }

bool Group_Folder::Open(const char* path, bool listing) {
  Close();
  const std::size_t length = std::strlen(path);
  if (length < PATH_MAX) {
    descriptor_ = Open_Kernel_File(AT_FDCWD, path, Folder_Flags(listing));
    if (descriptor_ < 0) error_ = errno;
    return descriptor_ >= 0;
  }
  return Walk({path, length}, listing);
}

bool Group_Folder::Open_Start(std::string_view path, std::size_t length) {
  Close();
  const std::string_view start(path.data(), std::min(length, path.size()));
  // An empty start goes to Walk too, which takes it as "/".
  if (start.empty() || start.size() >= PATH_MAX) return Walk(start, false);
  // The start of a longer path has no zero of its own: "/a/b" with length 2 is copied to open
  // "/a".
  std::memcpy(path_text, start.data(), start.size());
  path_text[start.size()] = '\0';
  return Open(path_text);
}

bool Group_Folder::Walk(std::string_view path, bool listing) {
  if (path.empty()) path = "/";
  if (!path.starts_with('/')) {
    error_ = ENOENT;
    return false;
  }
  descriptor_ = Open_Kernel_File(AT_FDCWD, "/", Folder_Flags(listing && path.size() == 1));
  if (descriptor_ < 0) {
    error_ = errno;
    return false;
  }
  // `at` stands on a slash: "/a//b" gives "a", then an empty name that is skipped, then "b", the
  // only one that `listing` applies to.
  for (std::size_t at = 0; at < path.size();) {
    const std::size_t end = std::min(path.find('/', at + 1), path.size());
    const std::string_view name(path.data() + at + 1, end - at - 1);
    at = end;
    if (!name.empty() && !Enter(name, listing && at == path.size())) return false;
  }
  return true;
}

bool Group_Folder::Enter(std::string_view name, bool listing) {
  const int folder = descriptor_;
  descriptor_ = -1;
  const bool opened = Open_Below(folder, name, listing);
  // Closed only now, because the subfolder is opened relative to it, and closed even when that
  // open failed. Open_Below has stored the error by then, so close cannot spoil it.
  if (folder >= 0) close(folder);
  return opened;
}

bool Group_Folder::Open_At(int at, std::string_view name) {
  Close();
  return Open_Below(at, name, false);
}

bool Group_Folder::Open_Below(int at, std::string_view name, bool listing) {
  if (name.size() > NAME_MAX) {
    error_ = ENAMETOOLONG;
    return false;
  }
  std::memcpy(name_text, name.data(), name.size());
  name_text[name.size()] = '\0';
  descriptor_ = Open_Kernel_File(at, name_text, Folder_Flags(listing));
  if (descriptor_ < 0) error_ = errno;
  return descriptor_ >= 0;
}

int Group_Folder::Release() {
  int descriptor = descriptor_;
  descriptor_ = -1;
  if (descriptor >= 0 && descriptor <= 2) {
    // Takes the lowest free number from 3 up. Where there is none, the caller gets -1, and the old
    // descriptor is closed all the same.
    const int moved = fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
    close(descriptor);
    descriptor = moved;
  }
  return descriptor;
}

void Group_Folder::Close() {
  if (descriptor_ >= 0) close(descriptor_);
  descriptor_ = -1;
}

Group_File_Source::Group_File_Source(int folder, const char* name)
    : descriptor_(Open_Kernel_File(folder, name)) {
  if (descriptor_ < 0) error_ = errno;
}

Group_File_Source::~Group_File_Source() {
  if (descriptor_ >= 0) close(descriptor_);
}

long Group_File_Source::Read(char* buffer, std::size_t size) {
  // A file that did not open reads as an error, not as an empty one.
  return descriptor_ < 0 ? -1 : Read_Kernel_File(descriptor_, buffer, size);
}

bool Group_File_Source::Rewind() {
  // Back to the start on the same descriptor, so that Choose_Mount can make another pass without a
  // new open.
  return descriptor_ >= 0 && lseek(descriptor_, 0, SEEK_SET) == 0;
}

}  // namespace stack
