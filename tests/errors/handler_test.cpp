/*
 * Checks which raises errors::Handle takes, what it returns, and what it does to the process's
 * terminate handler. A raise travels outward from the body through nested Handle calls until one
 * names its kind; Raised_By stands outermost in the first tests and hands back whatever got past
 * them. The later tests install Outside_Terminate_Handler first, so that they can tell whether
 * termination is caught by the error machinery or passed on to the handler that was there before.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "errors/last_chance_handler.h"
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
  // The handler names another kind than the one raised, so it must not run at all, and the raise
  // must arrive outside with its kind and message unchanged.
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
                // This has the very kind that the running handler names, yet that handler must not
                // take it again. The outer one names Data_Error, so the raise passes it too and
                // ends in Raised_By with the new message.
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
  // The return type is spelled out because the body has no return statement: it would otherwise be
  // deduced as void and not match the handler's int.
  const int handled = errors::Handle(
      errors::Any_Kind, []() -> int { errors::Raise_Exception(&errors::End_Error, ""); },
      [](const Exception_Occurrence&) { return 2; });
  EXPECT_EQ(normal, 1);
  EXPECT_EQ(handled, 2);
}

// The terminate handler of whoever uses the error machinery: it must be the
// one in place outside every handler scope, and the one that any cause of
// termination other than a stranded raise reaches.
[[noreturn]] void Outside_Terminate_Handler() {
  // stderr is unbuffered, so the line is out before _Exit, which flushes no streams and runs no
  // exit handlers. Status 3 differs from the 1 of an unhandled report, which lets the death tests
  // tell the two ways out apart.
  std::fputs("the handler from outside\n", stderr);
  std::_Exit(3);
}

// One complete raise and handling that leaves nothing behind. The tests run it to see whether a
// finished scope disturbs an enclosing one or a later termination.
void Handled_Raise() {
  errors::Handle(
      errors::Any_Kind, [] { errors::Raise_Exception(&errors::End_Error, ""); },
      [](const Exception_Occurrence&) {});
}

// Throws a plain int, an exception that does not come from the error machinery's own raise.
[[gnu::noinline]] void Throw_Other() { throw 7; }

TEST(Handler, TakesOverTerminationOnlyWhileAScopeIsActive) {
  // The previous handler is kept and put back at the end, because the terminate handler belongs to
  // the whole process and would otherwise stay for later tests.
  const std::terminate_handler outside = std::set_terminate(Outside_Terminate_Handler);
  errors::Handle(
      errors::Any_Kind,
      [] {
        EXPECT_NE(std::get_terminate(), Outside_Terminate_Handler);
        Handled_Raise();
        // The inner scope has ended here, but the outer one is still active, so leaving the inner
        // one must not bring the outside handler back yet.
        EXPECT_NE(std::get_terminate(), Outside_Terminate_Handler);
        errors::Raise_Exception(&errors::End_Error, "");
      },
      [](const Exception_Occurrence&) {});
  EXPECT_EQ(std::get_terminate(), Outside_Terminate_Handler);
  std::set_terminate(outside);
}

// A raise that meets a frame which lets no exception out cannot reach its
// handler: it is reported as unhandled. Every other cause of termination,
// even after raises were handled, goes to the handler from outside.
TEST(HandlerDeathTest, StrandedRaiseIsReportedAndOtherTerminationsChain) {
  // Each statement runs in a child process, so neither its exit nor the handlers it installs reach
  // the other tests. The expected text is matched against the child's stderr, which is why the
  // report is sent there.
  EXPECT_EXIT(
      {
        errors::Prepare_Last_Chance(nullptr, stderr);
        errors::Handle(
            errors::Any_Kind,
            []() noexcept { errors::Raise_Exception(&errors::Storage_Error, "stranded"); },
            [](const Exception_Occurrence&) {});
      },
      ::testing::ExitedWithCode(1), "raised STORAGE_ERROR : stranded");
  // Termination with no exception under way, inside an active scope and after an earlier raise was
  // handled: neither may make it look like a stranded raise.
  EXPECT_EXIT(
      {
        std::set_terminate(Outside_Terminate_Handler);
        Handled_Raise();
        errors::Handle(
            errors::Any_Kind, [] { std::terminate(); }, [](const Exception_Occurrence&) {});
      },
      ::testing::ExitedWithCode(3), "the handler from outside");
  // The noexcept body stops an exception here as in the first case, but it is the int, so the
  // outside handler must get it.
  EXPECT_EXIT(
      {
        std::set_terminate(Outside_Terminate_Handler);
        Handled_Raise();
        errors::Handle(
            errors::Any_Kind, []() noexcept { Throw_Other(); }, [](const Exception_Occurrence&) {});
      },
      ::testing::ExitedWithCode(3), "the handler from outside");
}

}  // namespace
