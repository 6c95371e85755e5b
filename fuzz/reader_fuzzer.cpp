// Fuzz target for reading an Integer. For arbitrary input it reads literal
// after literal with the program's Get and with the reference model, and
// requires the same value or the same error kind and message, the same
// number of characters consumed, and the same characters left unread. Every
// input also yields an Integer v that must survive two round trips: written
// with the integer Put and read back, and written as a based literal (with
// and without underscores, with an exponent where one fits) and read back,
// in a base the input chooses; the boundaries are tried in every base at
// start-up.
//
// Input layout: byte 0 holds flags (bit 0: the input counts as a regular
// file; bit 1: a read fails at the offset given by byte 1; bits 2..7 choose
// how the round-trip literals are spelt); the rest is the input text, whose
// first four bytes also give v and whose fifth gives the base.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "console/integer_output.h"
#include "memory_stream.h"
#include "production_get.h"
#include "reference_get.h"

namespace {

constexpr int Max_Reads = 16;

[[noreturn]] void Fail(const char* what, std::string_view input, const reference::Outcome& expected,
                       const reference::Outcome& actual) {
  std::fprintf(stderr, "%s\n  input: \"", what);
  for (const char character : input)
    std::fprintf(stderr, "\\x%02x", static_cast<unsigned char>(character));
  std::fprintf(stderr, "\"\n  reference: %s %d %s %s\n  program:   %s %d %s %s\n",
               expected.ok ? "value" : "error", expected.value, expected.kind.c_str(),
               expected.message.c_str(), actual.ok ? "value" : "error", actual.value,
               actual.kind.c_str(), actual.message.c_str());
  std::abort();
}

bool Is_Specified_Error(const reference::Outcome& outcome) {
  static const std::pair<std::string_view, std::string_view> Allowed[] = {
      {"ZENTA.IO_EXCEPTIONS.END_ERROR", "a-textio:409"},
      {"ZENTA.IO_EXCEPTIONS.DATA_ERROR", "a-tiinio:89 instantiated at a-inteio:18"},
      {"ZENTA.IO_EXCEPTIONS.DATA_ERROR", "a-tigeau:59"},
      {"ZENTA.IO_EXCEPTIONS.DEVICE_ERROR", "a-textio:778"},
      {"ZENTA.IO_EXCEPTIONS.DEVICE_ERROR", "a-tigeau:101"},
  };
  for (const auto& [kind, message] : Allowed) {
    if (outcome.kind == kind && outcome.message == message) return true;
  }
  return false;
}

// Reads literals until end of input or a read error, comparing each read.
void Compare_Reads(std::string_view text, bool regular_file, std::size_t fail_at) {
  fuzz::Memory_Stream memory(text, fail_at, 1 + text.size() % fuzz::Memory_Stream::Max_Buffer);
  console::Text_File file = fuzz::Input_File(memory.stream(), regular_file);
  reference::Input model(text, fail_at);
  for (int read = 0; read < Max_Reads; ++read) {
    const std::size_t consumed_before = model.Consumed();
    const reference::Outcome expected = reference::Get(model, regular_file);
    const reference::Outcome actual = fuzz::Production_Get(file);
    if (!(expected == actual)) Fail("outcomes differ", text, expected, actual);
    if (!actual.ok && !Is_Specified_Error(actual)) Fail("unknown error", text, expected, actual);
    if (memory.Consumed() != model.Consumed())
      Fail("consumed counts differ", text, expected, actual);
    if (!actual.ok && actual.kind != "ZENTA.IO_EXCEPTIONS.DATA_ERROR") break;
    // A read that failed without taking anything would fail the same again.
    if (!actual.ok && model.Consumed() == consumed_before) break;
  }
  if (memory.Drain() != model.Rest()) Fail("characters left differ", text, {}, {});
}

// The digits of magnitude in base, most significant first.
std::string Digits(std::uint32_t magnitude, unsigned base, bool upper_case) {
  const char* symbols = upper_case ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string digits;
  do {
    digits.insert(digits.begin(), symbols[magnitude % base]);
    magnitude /= base;
  } while (magnitude != 0);
  return digits;
}

std::string With_Underscores(const std::string& digits, unsigned pattern) {
  std::string spelt;
  for (std::size_t index = 0; index < digits.size(); ++index) {
    if (index > 0 && (pattern == 0 || (pattern >> (index % 4)) & 1)) spelt += '_';
    spelt += digits[index];
  }
  return spelt;
}

// The spellings of v to read back: based in each base from first_base to
// last_base, and decimal when base 10 is among them, each with and without
// underscores and with and without an exponent.
std::vector<std::string> Literals_Of(std::int32_t v, unsigned style, unsigned first_base,
                                     unsigned last_base) {
  const bool upper_case = style & 1;
  const char delimiter = (style & 2) ? ':' : '#';
  const char* exponent_mark = (style & 4) ? "e+" : "E";
  const char* sign = v < 0 ? "-" : ((style & 8) ? "+" : "");
  const char* leading_zero = (style & 16) ? "0" : "";
  const unsigned underscores = style >> 5;
  const std::uint32_t magnitude =
      v < 0 ? 0u - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);

  std::vector<std::string> literals;
  for (unsigned base = first_base; base <= last_base; ++base) {
    for (const bool exponent : {false, true}) {
      std::uint32_t mantissa = magnitude;
      unsigned power = 0;
      if (exponent) {
        if (mantissa == 0) power = 7;
        while (mantissa != 0 && mantissa % base == 0) {
          mantissa /= base;
          ++power;
        }
      }
      const std::string digits = Digits(mantissa, base, upper_case);
      const std::string tail = exponent ? exponent_mark + std::to_string(power) : "";
      for (const bool underscore : {false, true}) {
        const std::string spelt = underscore ? With_Underscores(digits, underscores) : digits;
        if (base == 10) literals.push_back(sign + spelt + tail);
        literals.push_back(sign + (leading_zero + std::to_string(base)) + delimiter + spelt +
                           delimiter + tail);
      }
    }
  }
  return literals;
}

void Check_Round_Trips(std::int32_t v, unsigned style, unsigned first_base, unsigned last_base) {
  // Through the integer Put: an 11-character field.
  char image[64] = {};
  std::FILE* sink = fmemopen(image, sizeof image, "w");
  std::setvbuf(sink, nullptr, _IONBF, 0);
  console::Text_File out;
  out.stream = sink;
  out.Mode = console::File_Mode::Out_File;
  console::Put(out, v, 11, 10);
  std::fclose(sink);
  std::string text(image);
  if (text.size() != 11) Fail("integer field is not 11 characters", text, {}, {});

  const std::vector<std::string> literals = Literals_Of(v, style, first_base, last_base);
  for (const std::string& literal : literals) text += (style & 1 ? "\n" : " \t") + literal;
  text += '\n';
  fuzz::Memory_Stream memory(text);
  console::Text_File file = fuzz::Input_File(memory.stream(), false);
  reference::Input model(text);
  const reference::Outcome expected{true, v, "", ""};
  for (std::size_t read = 0; read <= literals.size(); ++read) {
    const reference::Outcome actual = fuzz::Production_Get(file);
    if (!(actual == expected)) Fail("round trip fails", text, expected, actual);
    if (!(reference::Get(model, false) == expected))
      Fail("reference round trip fails", text, expected, {});
  }
  const reference::Outcome end = fuzz::Production_Get(file);
  if (end.ok || end.kind != "ZENTA.IO_EXCEPTIONS.END_ERROR")
    Fail("round trip leaves input", text, {}, end);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The boundaries in every spelling, once.
  for (const std::int32_t v :
       {0, 1, -1, 2, 15, 16, 255, 65536, 2147483647, -2147483647 - 1, -2147483647}) {
    for (unsigned style = 0; style < 64; style += 9) Check_Round_Trips(v, style, 2, 16);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned flags = data[0];
  std::size_t start = 1;
  std::size_t fail_at = fuzz::Memory_Stream::Never;
  if ((flags & 2) && size >= 2) {
    fail_at = data[1];
    start = 2;
  }
  const std::string_view text(reinterpret_cast<const char*>(data) + start, size - start);
  Compare_Reads(text, flags & 1, fail_at);

  std::uint32_t bits = 0;
  for (std::size_t index = 0; index < 4 && index < text.size(); ++index) {
    bits |= static_cast<std::uint32_t>(static_cast<unsigned char>(text[index])) << (8 * index);
  }
  // One base each time keeps the executions quick; the fuzzer varies it.
  const unsigned base = 2 + (text.size() > 4 ? static_cast<unsigned char>(text[4]) % 15 : 8);
  Check_Round_Trips(static_cast<std::int32_t>(bits), flags >> 2, base, base);
  return 0;
}
