// The bytes of the dialogue that the end-to-end tests expect, written with
// LF (Text_Mode turns them into the target's own line ends).
#pragma once

#include <cstdio>
#include <string>

namespace testing_support {

inline const std::string Prompt = " please enter an integer ";

inline std::string Field(long long value) {
  char field[32];
  std::snprintf(field, sizeof field, "%11lld", value);
  return field;
}

// The echo line of a trial up to and including " the result is:  ".
inline std::string Echo(long long first, long long second) {
  return Prompt + "\n" + Prompt + "\n" + " for the integers: " + Field(first) +
         " and: " + Field(second) + " the result is:  ";
}

inline std::string Trial(long long first, long long second, long long result) {
  return Echo(first, second) + Field(result) + "\n";
}

inline std::string Report(const std::string& kind, const std::string& message) {
  return "\nraised " + kind + " : " + message + "\n";
}

inline const std::string Constraint =
    Report("CONSTRAINT_ERROR", "marrowquint:44 range check failed");
inline const std::string Bad_Literal =
    Report("ZENTA.IO_EXCEPTIONS.DATA_ERROR", "a-tiinio:89 instantiated at a-inteio:18");
inline const std::string Left_Over = Report("ZENTA.IO_EXCEPTIONS.DATA_ERROR", "a-tigeau:59");
inline const std::string Input_Ended = Report("ZENTA.IO_EXCEPTIONS.END_ERROR", "a-textio:409");
inline const std::string Stack_Overflow = Report("STORAGE_ERROR", "EXCEPTION_STACK_OVERFLOW");
inline const std::string Write_Failed = Report("ZENTA.IO_EXCEPTIONS.DEVICE_ERROR", "s-fileio:1083");
inline const std::string Read_Failed = Report("ZENTA.IO_EXCEPTIONS.DEVICE_ERROR", "a-textio:778");

// Ten numbers and the 640 characters of the five trials they give.
inline const std::string Ten_Numbers = "3\n6\n5 5\n6 3\n0 0\n0 4\n";
inline const std::string Ten_Numbers_Dialogue =
    Trial(3, 6, 60) + Trial(5, 5, 1) + Trial(6, 3, -1) + Trial(0, 0, 1) + Trial(0, 4, 0);

inline std::string Repeat(const std::string& text, int times) {
  std::string repeated;
  for (int i = 0; i < times; ++i) repeated += text;
  return repeated;
}

}  // namespace testing_support
