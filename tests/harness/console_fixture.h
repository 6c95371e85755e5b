// A fixture that sets the text layer up on in-memory streams.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "console/text_file.h"
#include "tests/harness/streams.h"

namespace testing_support {

class Console_Test : public ::testing::Test {
 protected:
  // Sets up the standard files with `input` as standard input.
  void Open(std::FILE* input) {
    Close_Streams();
    in_ = input;
    out_ = Output_Stream(output_);
    err_ = Output_Stream(error_);
    console::Open_Standard_Files(in_, out_, err_);
  }
  void Open_Text(const std::string& input) { Open(Input_Stream(input)); }

  void SetUp() override { Open_Text(""); }
  void TearDown() override { Close_Streams(); }

  Recorded_Output output_;
  Recorded_Output error_;
  std::FILE* in_ = nullptr;

 private:
  void Close_Streams() {
    for (std::FILE* stream : {in_, out_, err_}) {
      if (stream != nullptr) std::fclose(stream);
    }
    in_ = out_ = err_ = nullptr;
    output_ = {};
    error_ = {};
  }
  std::FILE* out_ = nullptr;
  std::FILE* err_ = nullptr;
};

}  // namespace testing_support
