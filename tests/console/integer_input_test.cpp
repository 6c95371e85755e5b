/*
 * Feeds text to console::Get and checks the integer it yields or the error it raises, together
 * with the input it leaves unread. Tables of decimal, based, exponent and very long literals all
 * run through one parameterized test, which opens the text, reads once and then looks at the rest.
 * The end of input, page terminators and failing streams need several reads or another kind of
 * stream, so they have a fixture of their own that reports just what a read raised.
 */
#include "console/integer_input.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "errors/exception_data.h"
#include "tests/harness/console_fixture.h"
#include "tests/harness/raised.h"

namespace {

using errors::Exception_Id;
using testing_support::Raised_By;

// Expected both for malformed literals, such as "1__0", and for well-formed ones outside the range
// of int, such as "2147483648".
constexpr const char* Bad_Literal = "a-tiinio:89 instantiated at a-inteio:18";
// Expected where a number is followed by a base or exponent part that cannot be used, as in "16#",
// "12E" or "12E-3". An out-of-range number in front still gives Bad_Literal: "3000000000E".
constexpr const char* Left_Over = "a-tigeau:59";

struct Read_Case {
  std::string input;
  Exception_Id error;   // nullptr: the read yields `value`
  const char* message;  // the error's message
  // Stays 0 in a failing case, where it is not compared.
  int value;
  // Compared after failures too, since a failed read may still consume input: "1__0\n" stops at
  // the second underscore and leaves "_0\n", while "abc\n" is left whole.
  std::string rest;  // what is still unread afterwards
};

Read_Case Yields(std::string input, int value, std::string rest) {
  return {std::move(input), nullptr, "", value, std::move(rest)};
}
Read_Case Fails(std::string input, const char* message, std::string rest) {
  return {std::move(input), &errors::Data_Error, message, 0, std::move(rest)};
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Read_Case. A failing case is then named by its input.
void PrintTo(const Read_Case& read, std::ostream* out) { *out << '"' << read.input << '"'; }

class Get_Test : public testing_support::Console_Test,
                 public ::testing::WithParamInterface<Read_Case> {};

TEST_P(Get_Test, ReadsValueOrFailsAndLeavesTheRest) {
  const Read_Case& read = GetParam();
  Open_Text(read.input);
  int value = 0;
  // Raised_By hands back only the error, so the value leaves the lambda through the captured
  // reference.
  const auto raised = Raised_By([&] { value = console::Get(); });
  if (read.error == nullptr) {
    // The streamed details are evaluated only when the assertion fails, which is when `raised`
    // holds an error to dereference.
    ASSERT_FALSE(raised) << raised->kind->Full_Name << " : " << raised->message;
    EXPECT_EQ(value, read.value);
  } else {
    // Must be an ASSERT: the next two checks dereference `raised`.
    ASSERT_TRUE(raised);
    EXPECT_EQ(raised->kind, read.error);
    EXPECT_EQ(raised->message, read.message);
  }
  EXPECT_EQ(testing_support::Rest_Of(in_), read.rest);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Decimal, Get_Test, ::testing::Values(
    Yields("42\n", 42, "\n"),
    Yields(" \t\n\n  \t-17 x", -17, " x"),
    Yields("12 34\n", 12, " 34\n"),
    Yields("+8\n", 8, "\n"),
    Yields("-0\n", 0, "\n"),
    Yields("007\n", 7, "\n"),
    Yields("1_000\n", 1000, "\n"),
    Yields("2147483647\n", 2147483647, "\n"),
    Yields("-2147483648\n", -2147483648, "\n"),
    Yields("12", 12, ""),
    Yields("12abc\n", 12, "abc\n"),
    Yields("12.5\n", 12, ".5\n"),
    Yields("12\r\n", 12, "\r\n"),
    Fails("1__0\n", Bad_Literal, "_0\n"),
    Fails("12_\n", Bad_Literal, "\n"),
    Fails("2147483648\n", Bad_Literal, "\n"),
    Fails("-2147483649\n", Bad_Literal, "\n"),
    Fails("99999999999\n", Bad_Literal, "\n"),
    Fails("abc\n", Bad_Literal, "abc\n"),
    Fails("+\n", Bad_Literal, "\n"),
    Fails("- 5\n", Bad_Literal, " 5\n"),
    Fails("\r\n", Bad_Literal, "\r\n"),
    Fails(".5", Bad_Literal, ".5")));
// clang-format on

// clang-format off
INSTANTIATE_TEST_SUITE_P(Based, Get_Test, ::testing::Values(
    Yields("16#FF#\n", 255, "\n"),
    Yields("16#ff#\n", 255, "\n"),
    Yields("2#1010#\n", 10, "\n"),
    Yields("8:17: ", 15, " "),
    Yields("16#7FFF_FFFF#\n", 2147483647, "\n"),
    Yields("-16#80000000#\n", -2147483648, "\n"),
    Yields("1_6#F#\n", 15, "\n"),
    Fails("16#80000000#\n", Bad_Literal, "\n"),
    Fails("2#102#\n", Bad_Literal, "\n"),
    Fails("17#1#\n", Bad_Literal, "\n"),
    Fails("1#0#\n", Bad_Literal, "\n"),
    Fails("16#FF\n", Bad_Literal, "\n"),
    Fails("16#FF:\n", Bad_Literal, ":\n"),
    Fails("16#F_#\n", Bad_Literal, "\n"),
    Fails("16#F__F#\n", Bad_Literal, "_F#\n"),
    Fails("12_#1#\n", Bad_Literal, "\n"),
    Fails("17##\n", Bad_Literal, "\n"),
    Fails("16#\n", Left_Over, "\n"),
    Fails("17#\n", Left_Over, "\n"),
    Fails("16##\n", Left_Over, "\n"),
    Fails("16##E5\n", Left_Over, "\n"),
    Fails("99999999999#\n", Bad_Literal, "\n")));
// clang-format on

// clang-format off
INSTANTIATE_TEST_SUITE_P(Exponent, Get_Test, ::testing::Values(
    Yields("1E3\n", 1000, "\n"),
    Yields("1e+3\n", 1000, "\n"),
    Yields("16#F#E1\n", 240, "\n"),
    Yields("2E9\n", 2000000000, "\n"),
    Yields("0E99999\n", 0, "\n"),
    Yields("1E0_0\n", 1, "\n"),
    Yields("2#1#e3_0\n", 1073741824, "\n"),
    Yields("-2#1#E31\n", -2147483648, "\n"),
    Fails("2#1#E31\n", Bad_Literal, "\n"),
    Fails("3E9\n", Bad_Literal, "\n"),
    Fails("1E2_0\n", Bad_Literal, "\n"),
    Fails("1E3_\n", Bad_Literal, "\n"),
    Fails("12E\n", Left_Over, "\n"),
    Fails("12E+\n", Left_Over, "\n"),
    Fails("12E-3\n", Left_Over, "\n"),
    Fails("3000000000E\n", Bad_Literal, "\n"),
    Fails("1E99999999999999999999\n", Bad_Literal, "\n")));
// clang-format on

// Every character of a long literal counts, however long it is.
// clang-format off
INSTANTIATE_TEST_SUITE_P(Long, Get_Test, ::testing::Values(
    Yields(std::string(260, '0') + "12345\n", 12345, "\n"),
    Yields(std::string(300, '0') + "1000000000\n", 1000000000, "\n"),
    Yields("16#" + std::string(300, '0') + "FF#\n", 255, "\n"),
    Yields("0E" + std::string(300, '9') + "\n", 0, "\n"),
    Fails("1" + std::string(300, '_') + "\n", Bad_Literal, std::string(299, '_') + "\n"),
    Fails("1" + std::string(300, '0') + "\n", Bad_Literal, "\n"),
    Fails("16#" + std::string(300, 'F') + ":\n", Bad_Literal, ":\n")));
// clang-format on

class Get_End_Test : public testing_support::Console_Test {
 protected:
  // Drops the value read; an empty result means that the read succeeded.
  std::optional<testing_support::Raised> Read() {
    return Raised_By([] { console::Get(); });
  }
};

TEST_F(Get_End_Test, InputOfOnlyBlanksAndTerminatorsEnds) {
  for (const char* input : {"", " \t\n\n \t"}) {
    Open_Text(input);
    const auto raised = Read();
    ASSERT_TRUE(raised) << input;
    EXPECT_EQ(raised->kind, &errors::End_Error);
    EXPECT_EQ(raised->message, "a-textio:409");
  }
}

TEST_F(Get_End_Test, ALiteralAtTheEndOfInputIsReadThenInputEnds) {
  Open_Text("12");
  // No terminator follows the digits, yet this read succeeds. The next one continues on the same
  // input, without reopening it, and finds nothing left.
  EXPECT_FALSE(Read());
  const auto raised = Read();
  ASSERT_TRUE(raised);
  EXPECT_EQ(raised->kind, &errors::End_Error);
}

TEST_F(Get_End_Test, PageTerminatorIsSkippedOnlyInARegularFile) {
  // Here the form feed is not skipped, so it counts as the start of a malformed literal.
  Open_Text("\f7\n");
  auto raised = Read();
  ASSERT_TRUE(raised);
  EXPECT_EQ(raised->message, Bad_Literal);

  std::FILE* file = std::tmpfile();
  std::fputs("\f\n\f7\n", file);
  // Besides going back to the start, this is the repositioning that C requires between writing to
  // an update stream and reading from it.
  std::rewind(file);
  Open(file);
  int value = 0;
  EXPECT_FALSE(Raised_By([&] { value = console::Get(); }));
  EXPECT_EQ(value, 7);
}

TEST_F(Get_End_Test, ReadErrorsAreDeviceErrorsNamedByPhase) {
  // Only blanks and a line end come before the failure, so it strikes while the read is still
  // looking for a literal.
  Open(testing_support::Failing_Input_Stream(" \n"));
  auto raised = Read();
  ASSERT_TRUE(raised);
  EXPECT_EQ(raised->kind, &errors::Device_Error);
  EXPECT_EQ(raised->message, "a-textio:778");

  // Here digits have already been taken when the stream fails: the kind of error is the same, but
  // the message differs.
  Open(testing_support::Failing_Input_Stream(" 12"));
  raised = Read();
  ASSERT_TRUE(raised);
  EXPECT_EQ(raised->kind, &errors::Device_Error);
  EXPECT_EQ(raised->message, "a-tigeau:101");
}

}  // namespace
