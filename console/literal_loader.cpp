#include "console/literal_loader.h"

#include <array>
#include <cstdint>

#include "console/platform_stream.h"
#include "errors/raise.h"

namespace console {

namespace {

constexpr char Line_Terminator = '\n';
constexpr char Page_Terminator = '\f';
constexpr unsigned Not_A_Digit = 36;
constexpr unsigned Decimal = 10;
constexpr unsigned Extended = 16;

// The value of each character as a digit; Not_A_Digit for everything else.
constexpr std::array<std::uint8_t, 256> Digit_Values = [] {
  std::array<std::uint8_t, 256> values{};
  values.fill(Not_A_Digit);
  for (unsigned digit = 0; digit < 10; ++digit)
    values['0' + digit] = static_cast<std::uint8_t>(digit);
  for (unsigned digit = 0; digit < 6; ++digit) {
    values['A' + digit] = static_cast<std::uint8_t>(10 + digit);
    values['a' + digit] = static_cast<std::uint8_t>(10 + digit);
  }
  return values;
}();

unsigned Digit_Value(int character) {
  return character == EOF ? Not_A_Digit : Digit_Values[static_cast<unsigned char>(character)];
}

// The literal's base for its extended digits: the decimal part when it is a
// valid base, otherwise 16 (the conversion then fails anyway).
unsigned Literal_Base(const Digit_Run& decimal) {
  return Is_Valid_Base(decimal) ? decimal.value : Extended;
}

class Literal_Loader {
 public:
  Literal_Loader(Text_File& file, int first) : file_(file), next_(first) {}

  Loaded_Literal Load() {
    Loaded_Literal literal;
    if (next_ == '+' || next_ == '-') literal.sign = Take();
    if (Digit_Value(next_) >= Decimal) return Finish(literal);
    Load_Digits(literal.decimal, Decimal, Decimal);
    if (next_ == '#' || next_ == ':') Load_Based_Part(literal);
    if (next_ == 'E' || next_ == 'e') Load_Exponent(literal);
    return Finish(literal);
  }

 private:
  // Consumes the look-ahead character and reads the next one.
  char Take() {
    const char taken = static_cast<char>(next_);
    next_ = Platform_Getc(file_.stream);
    if (next_ == EOF && std::ferror(file_.stream)) {
      errors::Raise_Exception(&errors::Device_Error, "a-tigeau:101");
    }
    return taken;
  }

  // Takes digits of the class (decimal or extended), and each underscore
  // that directly follows one, accumulating their value in radix.
  void Load_Digits(Digit_Run& run, unsigned digit_class, unsigned radix) {
    bool after_digit = false;
    for (;;) {
      const unsigned digit = Digit_Value(next_);
      if (digit < digit_class) {
        run.Add_Digit(digit, radix);
        after_digit = true;
      } else if (next_ == '_' && after_digit) {
        run.Add_Underscore();
        after_digit = false;
      } else {
        return;
      }
      Take();
    }
  }

  void Load_Based_Part(Loaded_Literal& literal) {
    literal.delimiter = Take();
    literal.base = Literal_Base(literal.decimal);
    Load_Digits(literal.based, Extended, literal.base);
    if (next_ == literal.delimiter) {
      Take();
      literal.closed = true;
    }
  }

  void Load_Exponent(Loaded_Literal& literal) {
    literal.exponent_mark = Take();
    if (next_ == '+' || next_ == '-') literal.exponent_sign = Take();
    Load_Digits(literal.exponent, Decimal, Decimal);
  }

  // Pushes back the character after the literal; end of input stays as is.
  Loaded_Literal Finish(const Loaded_Literal& literal) {
    if (next_ != EOF) std::ungetc(next_, file_.stream);
    return literal;
  }

  Text_File& file_;
  int next_;
};

// What the skip before a literal does with each character.
enum Skip_Class : std::uint8_t { Stops_Skip, Skipped, Skipped_In_Regular_File };

constexpr std::array<std::uint8_t, 256> Skip_Classes = [] {
  std::array<std::uint8_t, 256> classes{};
  classes[' '] = classes['\t'] = classes[Line_Terminator] = Skipped;
  classes[Page_Terminator] = Skipped_In_Regular_File;
  return classes;
}();

}  // namespace

// Its start is aligned to a cache line, so that where its loop begins does
// not move with the size of the code before it: in a build where the loop
// crossed a line, 256 MiB of blanks took a fifth longer.
[[gnu::aligned(64)]] int Load_Skip(Text_File& file) {
  // Long runs of blanks are the one place where a character costs: one
  // table look-up a character, with the stream kept in a register.
  std::FILE* const stream = file.stream;
  const bool in_regular_file = file.Is_Regular_File;
  for (;;) {
    const int character = Platform_Getc(stream);
    // EOF looks up the class of 255, which stops the skip.
    const std::uint8_t skip = Skip_Classes[static_cast<unsigned char>(character)];
    if (skip == Skipped || (skip == Skipped_In_Regular_File && in_regular_file)) continue;
    if (character == EOF) {
      if (std::ferror(stream)) errors::Raise_Exception(&errors::Device_Error, "a-textio:778");
      errors::Raise_Exception(&errors::End_Error, "a-textio:409");
    }
    return character;
  }
}

Loaded_Literal Load_Integer(Text_File& file, int first) {
  return Literal_Loader(file, first).Load();
}

}  // namespace console
