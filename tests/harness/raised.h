// Running a piece of the program in-process and seeing what it raised.
#pragma once

#include <optional>
#include <string>

#include "errors/raise.h"

namespace testing_support {

struct Raised {
  errors::Exception_Id kind;
  std::string message;
};

// Runs body with a handler for every kind active, so that a raise comes
// back here instead of ending the process. Returns what was raised, if any.
template <typename Body>
std::optional<Raised> Raised_By(Body&& body) {
  return errors::Handle(
      errors::Any_Kind,
      [&]() -> std::optional<Raised> {
        body();
        return std::nullopt;
      },
      [](const errors::Exception_Occurrence& occurrence) -> std::optional<Raised> {
        return Raised{occurrence.Id, std::string(occurrence.Message())};
      });
}

}  // namespace testing_support
