#include "errors/exception_data.h"

namespace errors {

namespace {
// Builds a kind's record from its name, so the length always matches.
template <int N>
constexpr Exception_Data Kind(const char (&name)[N]) {
  return Exception_Data{name, N};
}
}  // namespace

constinit const Exception_Data Constraint_Error = Kind("CONSTRAINT_ERROR");
constinit const Exception_Data Storage_Error = Kind("STORAGE_ERROR");
constinit const Exception_Data Program_Error = Kind("PROGRAM_ERROR");
constinit const Exception_Data Data_Error = Kind("ZENTA.IO_EXCEPTIONS.DATA_ERROR");
constinit const Exception_Data End_Error = Kind("ZENTA.IO_EXCEPTIONS.END_ERROR");
constinit const Exception_Data Device_Error = Kind("ZENTA.IO_EXCEPTIONS.DEVICE_ERROR");

}  // namespace errors
