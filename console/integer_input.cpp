#include "console/integer_input.h"

#include "console/integer_scan.h"
#include "console/literal_loader.h"
#include "errors/raise.h"

namespace console {

namespace {
// Fails when loaded characters remain after the converted literal.
void Check_End_Of_Field(const Scan_Result& result) {
  if (result.status == Scan_Status::Left_Over) {
    errors::Raise_Exception(&errors::Data_Error, "a-tigeau:59");
  }
}
}  // namespace

Integer Get(Text_File& file) {
  const int first = Load_Skip(file);
  const Scan_Result result = Scan_Integer(Load_Integer(file, first));
  // A failed conversion becomes the data error of the read.
  if (result.status == Scan_Status::Conversion_Failed) {
    errors::Raise_Exception(&errors::Data_Error, "a-tiinio:89 instantiated at a-inteio:18");
  }
  Check_End_Of_Field(result);
  return result.value;
}

Integer Get() { return Get(*Current_In); }

}  // namespace console
