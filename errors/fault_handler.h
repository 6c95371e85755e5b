// The fault handler: from its installation on, a processor fault becomes an
// error occurrence, raised through Raise_From_Signal_Handler with the kind
// and message of the fault table. The platform's part is in
// fault_handler_*.cpp.
#pragma once

namespace errors {

// Installs the fault handler for the rest of the process.
void Install_SEH_Handler();

}  // namespace errors
