#include <gtest/gtest.h>

#include <string>

#include "errors/raise.h"
#include "tests/harness/raised.h"

namespace {

using errors::Exception_Occurrence;

TEST(Handler, TakesOnlyTheKindItNames) {
  std::string taken_by;
  const auto raised = testing_support::Raised_By([&] {
    errors::Handle(
        &errors::Constraint_Error, [] { errors::Raise_Exception(&errors::Storage_Error, "deep"); },
        [&](const Exception_Occurrence&) { taken_by = "constraint handler"; });
  });
  EXPECT_TRUE(taken_by.empty());
  ASSERT_TRUE(raised);
  EXPECT_EQ(raised->kind, &errors::Storage_Error);
  EXPECT_EQ(raised->message, "deep");
}

TEST(Handler, InnermostNamingHandlerTakesItAndItsOwnRaiseGoesOutward) {
  const auto raised = testing_support::Raised_By([] {
    errors::Handle(
        &errors::Data_Error,
        [] {
          errors::Handle(
              &errors::Constraint_Error,
              [] { errors::Raise_Constraint_Error_Msg("unit", 3, "check"); },
              [](const Exception_Occurrence& occurrence) {
                EXPECT_EQ(occurrence.Message(), "unit:3 check");
                errors::Raise_Exception(&errors::Constraint_Error, "again");
              });
        },
        [](const Exception_Occurrence&) { ADD_FAILURE() << "a data error was never raised"; });
  });
  ASSERT_TRUE(raised);
  EXPECT_EQ(raised->kind, &errors::Constraint_Error);
  EXPECT_EQ(raised->message, "again");
}

TEST(Handler, ReturnsTheBodysOrTheHandlersValue) {
  const int normal = errors::Handle(
      errors::Any_Kind, [] { return 1; }, [](const Exception_Occurrence&) { return 2; });
  const int handled = errors::Handle(
      errors::Any_Kind, []() -> int { errors::Raise_Exception(&errors::End_Error, ""); },
      [](const Exception_Occurrence&) { return 2; });
  EXPECT_EQ(normal, 1);
  EXPECT_EQ(handled, 2);
}

}  // namespace
