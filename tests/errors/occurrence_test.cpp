/*
 * Checks the text held by an exception occurrence and the report written from it. C_Message and
 * Report each fill a fresh occurrence and return the resulting string, so the tests compare whole
 * texts. Messages are held to 200 characters, and the tests go through the lengths around that
 * limit.
 */
#include "errors/occurrence.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "errors/last_chance_handler.h"

namespace {

using errors::Exception_Occurrence;

std::string C_Message(const std::string& file, int line, const char* check) {
  Exception_Occurrence occurrence;
  errors::Set_Exception_C_Msg(occurrence, &errors::Constraint_Error, file, line, check);
  EXPECT_EQ(occurrence.Id, &errors::Constraint_Error);
  return std::string(occurrence.Message());
}

TEST(Check_Message, JoinsFileLineAndCheck) {
  EXPECT_EQ(C_Message("marrowquint", 44, "range check failed"),
            "marrowquint:44 range check failed");
  // A line number of zero or less is left out together with its colon. An empty check still gets
  // the blank before it, while a null one gets neither blank nor text.
  EXPECT_EQ(C_Message("f", 0, "t"), "f t");
  EXPECT_EQ(C_Message("f", -3, "t"), "f t");
  EXPECT_EQ(C_Message("f", 7, ""), "f:7 ");
  EXPECT_EQ(C_Message("f", 7, nullptr), "f:7");
}

TEST(Check_Message, KeepsWithinTwoHundredCharacters) {
  const char* check = "range check failed";
  const struct {
    std::size_t file_length;
    std::string tail;
  } limits[] = {
      {195, ":44 r"},  // the line and the first character of the check fit
      {197, ":44"},    // no room for the blank: no check at all
      {198, " r"},     // the line does not fit whole, the check's start does
      {200, ""},       // the file name alone
      {250, ""},
  };
  for (const auto& limit : limits) {
    const std::string file(limit.file_length, 'f');
    const std::string message = C_Message(file, 44, check);
    EXPECT_EQ(message, std::string(std::min<std::size_t>(limit.file_length, 200), 'f') + limit.tail)
        << limit.file_length;
    EXPECT_LE(message.size(), 200u);
  }
}

TEST(Exception_Message, IsCutToTwoHundredCharacters) {
  Exception_Occurrence occurrence;
  errors::Set_Exception_Msg(occurrence, &errors::Program_Error, std::string(250, 'm'));
  EXPECT_EQ(occurrence.Message(), std::string(200, 'm'));
}

std::string Report(errors::Exception_Id kind, const std::string& message) {
  Exception_Occurrence occurrence;
  errors::Set_Exception_Msg(occurrence, kind, message);
  char* bytes = nullptr;
  std::size_t size = 0;
  std::FILE* stream = open_memstream(&bytes, &size);
  errors::Write_Unhandled_Report(stream, occurrence);
  // Closing the stream brings bytes and size up to date, so it must come before they are read. The
  // buffer then belongs to the caller, who copies it and frees it.
  std::fclose(stream);
  std::string report(bytes, size);
  std::free(bytes);
  return report;
}

TEST(Unhandled_Report, NamesTheKindAndAnyMessage) {
  EXPECT_EQ(Report(&errors::Constraint_Error, "marrowquint:44 range check failed"),
            "\nraised CONSTRAINT_ERROR : marrowquint:44 range check failed\n");
  EXPECT_EQ(Report(&errors::End_Error, "a-textio:409"),
            "\nraised ZENTA.IO_EXCEPTIONS.END_ERROR : a-textio:409\n");
  // Without a message the separating colon goes too; in the next case the carriage returns are
  // dropped from the message.
  EXPECT_EQ(Report(&errors::Storage_Error, ""), "\nraised STORAGE_ERROR\n");
  EXPECT_EQ(Report(&errors::Program_Error, "a\rb\r"), "\nraised PROGRAM_ERROR : ab\n");
}

}  // namespace
