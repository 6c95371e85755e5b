// Reading an Integer: the cost per character of what precedes the literal
// (blanks, line terminators) and of the literal itself, over 1 MiB of input
// in memory.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "console/integer_input.h"
#include "console/text_file.h"

namespace {

// Each benchmark builds one long input, which Read_Repeatedly opens as a memory stream and parses
// from the start in each iteration. Blanks, tabs and line terminators exercise the loop in
// Load_Skip, zeros and underscores the one in Load_Digits. Each input must end in a valid literal,
// or Get raises an error.
constexpr std::size_t Input_Size = 1 << 20;

void Read_Repeatedly(benchmark::State& state, std::string input) {
  // The stream reads directly from input's buffer, so the string must outlive it.
  std::FILE* stream = fmemopen(input.data(), input.size(), "r");
  console::Text_File file;
  file.stream = stream;
  file.Mode = console::File_Mode::In_File;
  for (auto _ : state) {
    // Get leaves only the final newline unread; without the rewind, the second iteration would
    // raise End_Error.
    std::rewind(stream);
    benchmark::DoNotOptimize(console::Get(file));
  }
  std::fclose(stream);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
  // Rate and invert together give elapsed seconds divided by characters read.
  state.counters["per_char"] =
      benchmark::Counter(static_cast<double>(state.iterations() * input.size()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Get_After_Blanks(benchmark::State& state) {
  Read_Repeatedly(state, std::string(Input_Size, ' ') + "1\n");
}
void BM_Get_After_Tabs_And_Blanks(benchmark::State& state) {
  std::string input;
  while (input.size() < Input_Size) input += " \t";
  Read_Repeatedly(state, input + "1\n");
}
void BM_Get_After_Line_Terminators(benchmark::State& state) {
  Read_Repeatedly(state, std::string(Input_Size, '\n') + "1\n");
}
void BM_Get_Long_Decimal_Literal(benchmark::State& state) {
  // Leading zeros keep the value at 0, so a million digits still convert to 12345.
  Read_Repeatedly(state, std::string(Input_Size, '0') + "12345\n");
}
void BM_Get_Long_Literal_With_Underscores(benchmark::State& state) {
  std::string input;
  while (input.size() < Input_Size) input += "0_";
  // The 7 is needed: a run ending in an underscore fails conversion.
  Read_Repeatedly(state, input + "7\n");
}
void BM_Get_Long_Based_Literal(benchmark::State& state) {
  // Converts to 255; without the closing delimiter it would fail.
  Read_Repeatedly(state, "16#" + std::string(Input_Size, '0') + "FF#\n");
}

BENCHMARK(BM_Get_After_Blanks)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Get_After_Tabs_And_Blanks)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Get_After_Line_Terminators)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Get_Long_Decimal_Literal)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Get_Long_Literal_With_Underscores)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Get_Long_Based_Literal)->Unit(benchmark::kMicrosecond);

}  // namespace
