// Raising an error occurrence and taking it in a handler.
//
// A raise fills in the one current occurrence, then looks for the innermost
// active handler that names its kind. If there is one, the calls in between
// are abandoned (a C++ exception carries control there); if there is none,
// the occurrence is unhandled and Last_Chance_Handler ends the program at
// once, without unwinding anything. So an error raised a million calls deep
// costs nothing to report.
#pragma once

#include <string_view>

#include "errors/occurrence.h"
#include "stack/stack_guard.h"

namespace errors {

// The occurrence raised last. A handler receives it; there is one at a time.
const Exception_Occurrence& Current_Occurrence();

// Raises the given kind with the first 200 characters of message.
[[noreturn]] void Raise_Exception(Exception_Id id, std::string_view message);

// Raises CONSTRAINT_ERROR with the message "FILE:LINE CHECK" (see
// Set_Exception_C_Msg).
[[noreturn]] void Raise_Constraint_Error_Msg(std::string_view file, int line,
                                             const char* check_text);

// Raises the kind chosen for a processor fault, with its text and no location.
// It may be called from the fault handler, on the fault handler's stack.
[[noreturn]] void Raise_From_Signal_Handler(Exception_Id id, std::string_view message);

// Raises a fault's occurrence where no handler's frame can be reached by
// unwinding (from a stack of the fault handler's own, or through frames
// without unwind tables): it goes to the last chance as unhandled, whatever
// handlers are active.
[[noreturn]] void Raise_Past_Handlers(Exception_Id id, std::string_view message);

// Whether an active handler takes the kind: whether a raise of it now would
// unwind rather than end the program.
bool Is_Taken_By_A_Handler(Exception_Id id);

// Stands for "every kind" where a handler names what it takes.
inline constexpr Exception_Id Any_Kind = nullptr;

// The registration of one active handler: while it lives, raises of the kind
// it names (or of every kind, for Any_Kind) are carried to it.
class Handler_Scope {
 public:
  explicit Handler_Scope(Exception_Id takes);
  ~Handler_Scope();
  Handler_Scope(const Handler_Scope&) = delete;
  Handler_Scope& operator=(const Handler_Scope&) = delete;

  bool Takes(Exception_Id id) const { return takes_ == Any_Kind || takes_ == id; }
  const Handler_Scope* Outer() const { return outer_; }
  // Ends the registration early, so that what the handler itself raises goes
  // outward.
  void Leave();

 private:
  Exception_Id takes_;
  Handler_Scope* outer_;
  bool active_ = true;
};

// What a raise throws to reach the handler it chose.
struct Propagation {
  const Handler_Scope* target;
  bool from_fault;  // raised by the fault handler, maybe on a stack of its own
};

// Runs body(); if it raises a kind that `takes` names, runs handler(occurrence)
// in its place and returns what the handler returns. Kinds not named pass on.
template <typename Body, typename Handler>
auto Handle(Exception_Id takes, Body&& body, Handler&& handler) -> decltype(body()) {
  Handler_Scope scope(takes);
  try {
    return body();
  } catch (const Propagation& propagation) {
    if (propagation.target != &scope) throw;
    if (propagation.from_fault) stack::Forget_Frames_Below_Here();
    scope.Leave();
    const Exception_Occurrence occurrence = Current_Occurrence();
    return handler(occurrence);
  }
}

}  // namespace errors
