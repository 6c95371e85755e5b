// The standard streams as text files: their records, the list of open text
// files, and setting them up and closing them.
#pragma once

#include <cstdint>
#include <cstdio>

namespace console {

enum class File_Mode { In_File, Out_File };

// One open standard text file. All three are system files: closing one
// ends its use as a text file, never the platform stream behind it.
struct Text_File {
  std::FILE* stream = nullptr;
  File_Mode Mode = File_Mode::In_File;
  bool Is_Regular_File = false;  // the descriptor was a regular file at start-up
  std::uint64_t Col = 1;         // 1 + characters written since the last line terminator
  Text_File* Next = nullptr;     // the open-file list, newest first
};

extern Text_File Standard_In;
extern Text_File Standard_Out;
extern Text_File Standard_Err;

// The files that operations without a file argument read from and write to.
extern Text_File* Current_In;
extern Text_File* Current_Out;
extern Text_File* Current_Err;

// Sets up the three standard files on the given platform streams (the
// process's own, or a test's), with standard output and standard error
// unbuffered. Runs before any other operation of the text layer.
void Open_Standard_Files(std::FILE* in, std::FILE* out, std::FILE* err);

// Closes every open text file, newest first (standard error, standard output,
// standard input): an output file whose line is open gets one line
// terminator. The platform streams stay open. A failed terminator raises
// DEVICE_ERROR "a-textio:1194" and leaves the files after it unclosed.
void Close_Standard_Files();

}  // namespace console
