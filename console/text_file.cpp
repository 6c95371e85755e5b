#include "console/text_file.h"

#include "console/platform_stream.h"
#include "console/text_output.h"

namespace console {

Text_File Standard_In;
Text_File Standard_Out;
Text_File Standard_Err;

Text_File* Current_In = nullptr;
Text_File* Current_Out = nullptr;
Text_File* Current_Err = nullptr;

namespace {

Text_File* open_files = nullptr;

void Set_Up(Text_File& file, std::FILE* stream, File_Mode mode) {
  file = Text_File{};
  file.stream = stream;
  file.Mode = mode;
  file.Is_Regular_File = Is_Regular_File_Stream(stream);
}

void Chain_File(Text_File& file) {
  file.Next = open_files;
  open_files = &file;
}

void Make_Unbuffered(Text_File& file) { std::setvbuf(file.stream, nullptr, _IONBF, 0); }

void Terminate_Line(Text_File& file) {
  if (file.Mode != File_Mode::In_File && file.Col != 1) New_Line(file);
}

void Forget_Current(const Text_File& file) {
  if (Current_In == &file) Current_In = nullptr;
  if (Current_Out == &file) Current_Out = nullptr;
  if (Current_Err == &file) Current_Err = nullptr;
}

void Close(Text_File& file) {
  Forget_Current(file);
  Terminate_Line(file);
  // A standard file keeps its platform stream open, for the report that may
  // follow on standard error and for the platform's own end of the process:
  // the file only leaves the list.
  open_files = file.Next;
  file.Next = nullptr;
}

}  // namespace

void Open_Standard_Files(std::FILE* in, std::FILE* out, std::FILE* err) {
  Prepare_Platform_Streams();
  Set_Up(Standard_Err, err, File_Mode::Out_File);
  Set_Up(Standard_In, in, File_Mode::In_File);
  Set_Up(Standard_Out, out, File_Mode::Out_File);
  open_files = nullptr;
  Chain_File(Standard_In);
  Chain_File(Standard_Out);
  Chain_File(Standard_Err);
  Make_Unbuffered(Standard_Out);
  Make_Unbuffered(Standard_Err);
  Current_In = &Standard_In;
  Current_Out = &Standard_Out;
  Current_Err = &Standard_Err;
}

void Close_Standard_Files() {
  while (open_files != nullptr) Close(*open_files);
}

}  // namespace console
