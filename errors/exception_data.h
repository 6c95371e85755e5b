// Error kinds: one static record per kind, referred to by its address and
// compared by identity, never by name.
#pragma once

namespace errors {

struct Exception_Data {
  const char* Full_Name;  // upper-case printed name, NUL-terminated
  int Name_Length;        // length of Full_Name counting its NUL
};

using Exception_Id = const Exception_Data*;

extern const Exception_Data Constraint_Error;
extern const Exception_Data Storage_Error;
extern const Exception_Data Program_Error;
extern const Exception_Data Data_Error;
extern const Exception_Data End_Error;
extern const Exception_Data Device_Error;

}  // namespace errors
