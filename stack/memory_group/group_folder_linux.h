// The groups' folders and files as the memory group reader opens them. A
// folder is opened a component at a time where its path is too long to
// open at once (PATH_MAX): a group may lie that deep. A descriptor is
// closed as soon as it has served, unless the reader keeps it (Release).
#pragma once

#include <cstddef>
#include <string_view>

#include "stack/memory_group/line_reader.h"

namespace stack {

// Whether an open failed for want of a descriptor or of kernel memory: the
// file may well be there, but cannot be read now.
bool No_Descriptor(int error);

// A folder's descriptor, closed when it goes.
class Group_Folder {
 public:
  Group_Folder() = default;
  ~Group_Folder() { Close(); }
  Group_Folder(const Group_Folder&) = delete;
  Group_Folder& operator=(const Group_Folder&) = delete;

  // Opens the folder at the absolute `path`: at once where the path is
  // shorter than PATH_MAX, else from "/" a component at a time. With
  // `listing` it is opened for reading its entries, else as a place to open
  // files and folders in (O_PATH). False, with Error() set, where it
  // cannot be.
  bool Open(const char* path, bool listing = false);
  // Opens the folder that the first `length` bytes of the absolute `path`
  // name ("" stands for "/"): at once, or past PATH_MAX from "/" a
  // component at a time.
  bool Open_Start(std::string_view path, std::size_t length);
  // Goes down to the subfolder `name`, which then stands in this folder's
  // place; false (and closed) where it cannot.
  bool Enter(std::string_view name, bool listing = false);
  // Opens the subfolder `name` of the folder open as `at`, which stays open.
  bool Open_At(int at, std::string_view name);
  void Close();
  // Hands the descriptor over to the caller, who closes it; the folder is
  // then closed. A number of a standard stream (0 to 2) is moved past them
  // first, so that a stream closed at the start is still closed.
  int Release();

  int Descriptor() const { return descriptor_; }
  int Error() const { return error_; }  // of the last open that failed

 private:
  bool Walk(std::string_view path, bool listing);
  bool Open_Below(int at, std::string_view name, bool listing);

  int descriptor_ = -1;
  int error_ = 0;
};

// A file in a folder as a text source; its descriptor lives as long as the
// source.
class Group_File_Source final : public Text_Source {
 public:
  Group_File_Source(int folder, const char* name);
  ~Group_File_Source();
  Group_File_Source(const Group_File_Source&) = delete;
  Group_File_Source& operator=(const Group_File_Source&) = delete;

  bool Opened() const { return descriptor_ >= 0; }
  int Error() const { return error_; }  // why it could not be opened
  long Read(char* buffer, std::size_t size) override;
  bool Rewind() override;

 private:
  int descriptor_;
  int error_ = 0;
};

}  // namespace stack
