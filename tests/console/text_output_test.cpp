/*
 * Drives the console's text and integer output against a recording stream and checks two things
 * after each step: the exact writes made and the column kept in `Standard_Out.Col`. The fixture's
 * `output_` holds one entry per write, so block boundaries are tested as well as bytes. Setting
 * its `fail` flag turns later writes into errors, which `Raised_By` captures for comparison.
 */
#include "console/text_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/integer_output.h"
#include "errors/exception_data.h"
#include "tests/harness/console_fixture.h"
#include "tests/harness/raised.h"

namespace {

using testing_support::Raised_By;
using Strings = std::vector<std::string>;

using Text_Output_Test = testing_support::Console_Test;

TEST_F(Text_Output_Test, EachOperationIsOneWriteAndColCountsFromTheLastNewLine) {
  console::Put(" please enter an integer ");
  EXPECT_EQ(console::Standard_Out.Col, 26u);
  // An empty Put makes no write, yet the empty Put_Line below still makes one for its terminator,
  // so four writes are expected in all.
  console::Put("");
  console::Put("a\nb");  // an LF inside a text is an ordinary character
  // 26 + 3: the embedded LF advances the column like the letters around it.
  EXPECT_EQ(console::Standard_Out.Col, 29u);
  console::New_Line();
  EXPECT_EQ(console::Standard_Out.Col, 1u);
  console::Put_Line("");
  EXPECT_EQ(output_.writes, (Strings{" please enter an integer ", "a\nb", "\n", "\n"}));
}

TEST_F(Text_Output_Test, PutLineSendsUpTo512CharactersWithTheirTerminator) {
  const std::string short_line(512, 'x');
  const std::string long_line(600, 'y');
  console::Put_Line(short_line);
  console::Put_Line(long_line);
  ASSERT_EQ(output_.writes.size(), 3u);
  EXPECT_EQ(output_.writes[0], short_line + "\n");
  // The excess goes first: 600 - 512 = 88 characters, leaving a full 512 to share the last write
  // with the terminator.
  EXPECT_EQ(output_.writes[1], std::string(88, 'y'));
  EXPECT_EQ(output_.writes[2], std::string(512, 'y') + "\n");
}

TEST_F(Text_Output_Test, LongTextsStayOnOneLine) {
  console::Put(std::string(10000, 'z'));
  EXPECT_EQ(output_.Bytes(), std::string(10000, 'z'));
  EXPECT_EQ(console::Standard_Out.Col, 10001u);
}

TEST_F(Text_Output_Test, IntegersFillElevenCharacterFields) {
  const std::vector<std::pair<int, std::string>> fields = {
      {0, "          0"},          {60, "         60"},          {-5, "         -5"},
      {2147483647, " 2147483647"}, {-2147483648, "-2147483648"}, {-1, "         -1"},
  };
  for (const auto& [item, field] : fields) {
    // Clears only the recorded writes; Col keeps growing across the items, reaching 1 + 11 * 6 =
    // 67.
    output_.writes.clear();
    console::Put(item, console::Default_Width, console::Default_Base);
    EXPECT_EQ(output_.writes, Strings{field}) << item;
  }
  EXPECT_EQ(console::Standard_Out.Col, 1u + 11u * fields.size());
}

TEST_F(Text_Output_Test, FailedWritesAreDeviceErrorsAndLeaveColAsItWas) {
  console::Put("abc");
  output_.fail = true;
  const struct {
    void (*write)();
    const char* message;
  } failures[] = {
      {[] { console::Put("x"); }, "s-fileio:1083"},
      {[] { console::Put(7); }, "s-fileio:1083"},
      {[] { console::Put_Line(std::string(600, 'x')); }, "s-fileio:1083"},
      {[] { console::New_Line(); }, "a-textio:1194"},
  };
  for (const auto& failure : failures) {
    const auto raised = Raised_By(failure.write);
    ASSERT_TRUE(raised);
    EXPECT_EQ(raised->kind, &errors::Device_Error);
    EXPECT_EQ(raised->message, failure.message);
    EXPECT_EQ(console::Standard_Out.Col, 4u);
  }
}

TEST_F(Text_Output_Test, CloseEndsOnlyAnOpenLine) {
  console::Put("open");
  console::Close_Standard_Files();
  EXPECT_EQ(output_.Bytes(), "open\n");

  // Starts again with fresh output; Put_Line leaves the column at 1, so closing adds no second
  // terminator.
  Open_Text("");
  console::Put_Line("closed");
  console::Close_Standard_Files();
  EXPECT_EQ(output_.Bytes(), "closed\n");
  EXPECT_TRUE(error_.writes.empty());
  EXPECT_EQ(console::Current_Out, nullptr);
}

TEST_F(Text_Output_Test, CloseFailsWhenTheTerminatorCannotBeWritten) {
  console::Put("open");
  output_.fail = true;
  const auto raised = Raised_By([] { console::Close_Standard_Files(); });
  ASSERT_TRUE(raised);
  EXPECT_EQ(raised->kind, &errors::Device_Error);
  // The same message as a failed New_Line.
  EXPECT_EQ(raised->message, "a-textio:1194");
}

}  // namespace
