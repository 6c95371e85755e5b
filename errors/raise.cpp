#include "errors/raise.h"

#include <cstdlib>
#include <exception>

#include "errors/last_chance_handler.h"

namespace errors {

namespace {

Exception_Occurrence current;
Handler_Scope* innermost = nullptr;

const Handler_Scope* Innermost_Taking(Exception_Id id) {
  for (const Handler_Scope* scope = innermost; scope != nullptr; scope = scope->Outer()) {
    if (scope->Takes(id)) return scope;
  }
  return nullptr;
}

// The terminate handler that was in place before the outermost handler
// scope put Report_Stranded_Raise in its place, and gets back at its end.
std::terminate_handler handler_outside_scopes = nullptr;

// The C++ runtime's terminate handler while a handler scope is active, the
// only time a raise is carried by an exception. A raise that the unwinder
// could not carry to its handler is reported as it is, unhandled: some frame
// between the raise and the handler could not be unwound (the Arm exception
// tables describe a function only past its prologue, so a fault in a
// prologue, as in the C library's fputc on its first instruction, is
// stranded; an unwinder may not know an emulator's signal frame), or lets
// no exception out (noexcept). The stranded exception is rethrown here,
// where a handler is in the same frame, to see what it was. Any other cause
// of termination goes to the terminate handler from outside the scopes.
[[noreturn]] void Report_Stranded_Raise() {
  try {
    if (const std::exception_ptr stranded = std::current_exception()) {
      std::rethrow_exception(stranded);
    }
  } catch (const Propagation&) {
    Last_Chance_Handler(current);
  } catch (...) {
  }
  if (handler_outside_scopes != nullptr) handler_outside_scopes();
  std::abort();
}

[[noreturn]] void Propagate(bool from_fault) {
  const Handler_Scope* const target = Innermost_Taking(current.Id);
  if (target == nullptr) Last_Chance_Handler(current);
  throw Propagation{target, from_fault};
}

}  // namespace

const Exception_Occurrence& Current_Occurrence() { return current; }

void Raise_Exception(Exception_Id id, std::string_view message) {
  Set_Exception_Msg(current, id, message);
  Propagate(false);
}

void Raise_Constraint_Error_Msg(std::string_view file, int line, const char* check_text) {
  Set_Exception_C_Msg(current, &Constraint_Error, file, line, check_text);
  Propagate(false);
}

// A fault's text is its whole message, with no location to compose.
void Raise_From_Signal_Handler(Exception_Id id, std::string_view message) {
  Set_Exception_Msg(current, id, message);
  Propagate(true);
}

void Raise_Past_Handlers(Exception_Id id, std::string_view message) {
  Set_Exception_Msg(current, id, message);
  Last_Chance_Handler(current);
}

bool Is_Taken_By_A_Handler(Exception_Id id) { return Innermost_Taking(id) != nullptr; }

Handler_Scope::Handler_Scope(Exception_Id takes) : takes_(takes), outer_(innermost) {
  if (outer_ == nullptr) handler_outside_scopes = std::set_terminate(Report_Stranded_Raise);
  innermost = this;
}

Handler_Scope::~Handler_Scope() { Leave(); }

void Handler_Scope::Leave() {
  if (!active_) return;
  active_ = false;
  innermost = outer_;
  if (outer_ == nullptr) std::set_terminate(handler_outside_scopes);
}

}  // namespace errors
