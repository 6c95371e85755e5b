#include "reference_get.h"

#include <optional>

namespace reference {

int Input::Getc() {
  if (pushed_back_ >= 0) {
    const int character = pushed_back_;
    pushed_back_ = -1;
    return character;
  }
  if (!failed_ && position_ == fail_at_) {
    failed_ = true;
    return Read_Failure;
  }
  if (position_ >= bytes_.size()) return End_Of_Input;
  return static_cast<unsigned char>(bytes_[position_++]);
}

void Input::Ungetc(int character) {
  if (character >= 0) pushed_back_ = character;
}

std::string Input::Rest() const {
  std::string rest;
  if (pushed_back_ >= 0) rest += static_cast<char>(pushed_back_);
  rest += bytes_.substr(position_);
  return rest;
}

namespace {

constexpr const char* Data_Error = "ZENTA.IO_EXCEPTIONS.DATA_ERROR";
constexpr const char* End_Error = "ZENTA.IO_EXCEPTIONS.END_ERROR";
constexpr const char* Device_Error = "ZENTA.IO_EXCEPTIONS.DEVICE_ERROR";
constexpr const char* Conversion_Message = "a-tiinio:89 instantiated at a-inteio:18";

// How a read ends when it fails.
struct Failure {
  const char* kind;
  const char* message;
};

bool Is_Digit(int character) { return character >= '0' && character <= '9'; }

bool Is_Extended_Digit(int character) {
  return Is_Digit(character) || (character >= 'A' && character <= 'F') ||
         (character >= 'a' && character <= 'f');
}

unsigned Value_Of(int character) {
  if (Is_Digit(character)) return static_cast<unsigned>(character - '0');
  if (character >= 'A' && character <= 'F') return static_cast<unsigned>(character - 'A' + 10);
  return static_cast<unsigned>(character - 'a' + 10);
}

// Phase 1: blanks, line terminators and (for a regular file) page
// terminators are skipped; the first other character is pushed back.
std::optional<Failure> Skip(Input& input, bool regular_file) {
  for (;;) {
    const int character = input.Getc();
    if (character == Input::Read_Failure) return Failure{Device_Error, "a-textio:778"};
    if (character == Input::End_Of_Input) return Failure{End_Error, "a-textio:409"};
    if (character == '\n' || character == ' ' || character == '\t') continue;
    if (character == '\f' && regular_file) continue;
    input.Ungetc(character);
    return std::nullopt;
  }
}

// Phase 2: every step reads one character; what it does not accept is
// pushed back, end of input simply ends the step. After a failed read
// nothing more is read: every later step sees end of input.
class Loader {
 public:
  explicit Loader(Input& input) : input_(input) {}

  std::string Load() {
    // Sign.
    int character = Read();
    if (character == '+' || character == '-') {
      Take(character);
    } else {
      Push_Back(character);
    }
    // Digits.
    character = Read();
    if (!Is_Digit(character)) {
      Push_Back(character);
      return text_;
    }
    Take(character);
    Take_Digits(Is_Digit);
    // Base.
    character = Read();
    if (character == '#' || character == ':') {
      Take(character);
      const std::size_t delimiter_position = text_.size() - 1;
      Take_Digits(Is_Extended_Digit, /*after_digit=*/false);
      character = Read();
      if (character == text_[delimiter_position]) {
        Take(character);
      } else {
        Push_Back(character);
      }
    } else {
      Push_Back(character);
    }
    // Exponent.
    character = Read();
    if (character == 'E' || character == 'e') {
      Take(character);
      character = Read();
      if (character == '+' || character == '-') {
        Take(character);
      } else {
        Push_Back(character);
      }
      Take_Digits(Is_Digit, /*after_digit=*/false);
    } else {
      Push_Back(character);
    }
    return text_;
  }

  bool Failed() const { return failed_; }

 private:
  int Read() {
    if (failed_) return Input::End_Of_Input;
    const int character = input_.Getc();
    if (character != Input::Read_Failure) return character;
    failed_ = true;
    return Input::End_Of_Input;
  }
  void Push_Back(int character) { input_.Ungetc(character); }
  void Take(int character) { text_ += static_cast<char>(character); }

  // Takes digits of the class, and each underscore that directly follows one.
  void Take_Digits(bool (*is_digit)(int), bool after_digit = true) {
    for (;;) {
      const int character = Read();
      if (is_digit(character)) {
        Take(character);
        after_digit = true;
      } else if (character == '_' && after_digit) {
        Take(character);
        after_digit = false;
      } else {
        Push_Back(character);
        return;
      }
    }
  }

  Input& input_;
  std::string text_;
  bool failed_ = false;
};

constexpr std::uint64_t Largest_Unsigned = 4294967295u;

// Phase 3 over the loaded text, positions counted from 1 as in a listing of
// the text. Returns the value, or nothing when the conversion fails, and
// sets `end` to the first unused position.
std::optional<std::int32_t> Convert(const std::string& text, std::size_t& end) {
  const std::size_t k = text.size();
  auto at = [&](std::size_t position) -> int {
    return static_cast<unsigned char>(text[position - 1]);
  };
  bool overflow = false;

  // 1. Sign.
  if (k == 0) return std::nullopt;
  std::size_t p = 1;
  char sign = 0;
  if (at(p) == '-' || at(p) == '+') {
    sign = static_cast<char>(at(p));
    ++p;
    if (p > k) return std::nullopt;
  }
  // 2. A digit must come first.
  if (!Is_Digit(at(p))) return std::nullopt;
  // 3. Decimal part.
  std::uint64_t v = Value_Of(at(p));
  ++p;
  while (p <= k) {
    if (Is_Digit(at(p))) {
      if (!overflow) {
        v = 10 * v + Value_Of(at(p));
        if (v > Largest_Unsigned) overflow = true;
      }
      ++p;
    } else if (at(p) == '_') {
      if (!(p + 1 <= k && Is_Digit(at(p + 1)))) return std::nullopt;
      ++p;
    } else {
      break;
    }
  }
  // 4. Based part.
  std::uint64_t base = 10;
  if (p < k && (at(p) == '#' || at(p) == ':')) {
    const int delimiter = at(p);
    base = v;
    if (overflow || base < 2 || base > 16) {
      overflow = true;
      base = 16;
    }
    std::uint64_t w = 0;
    bool w_overflow = false;
    std::size_t q = p + 1;
    while (Is_Extended_Digit(at(q))) {
      const unsigned digit = Value_Of(at(q));
      if (digit >= base) {
        overflow = true;
      } else if (!w_overflow) {
        w = base * w + digit;
        if (w > Largest_Unsigned) {
          overflow = true;
          w_overflow = true;
        }
      }
      ++q;
      if (q > k) return std::nullopt;
      if (at(q) == delimiter) {
        p = q + 1;
        v = w;
        break;
      }
      if (at(q) == '_') {
        if (!(q + 1 <= k && Is_Extended_Digit(at(q + 1)))) return std::nullopt;
        ++q;
      }
    }
    // Otherwise it is not a based literal after all: v stays decimal and p
    // stays on the delimiter, so no exponent follows and the base is moot.
  }
  // 5. Exponent.
  std::uint64_t e = 0;
  if (p < k && (at(p) == 'E' || at(p) == 'e')) {
    std::size_t r = p + 1;
    bool none = false;
    if (at(r) == '+') {
      ++r;
      if (r > k) none = true;
    }
    if (!none && at(r) == '-') none = true;
    if (!none && !Is_Digit(at(r))) none = true;
    if (!none) {
      constexpr std::uint64_t Enough = 214748364;
      while (r <= k) {
        if (Is_Digit(at(r))) {
          if (e < Enough) e = 10 * e + Value_Of(at(r));
          ++r;
        } else if (at(r) == '_') {
          if (!(r + 1 <= k && Is_Digit(at(r + 1)))) return std::nullopt;
          ++r;
        } else {
          break;
        }
      }
      p = r;
    }
  }
  // 6. Scaling.
  if (e > 0 && v > 0) {
    for (std::uint64_t step = 0; step < e; ++step) {
      v *= base;
      if (v > Largest_Unsigned) return std::nullopt;
    }
  }
  // 7. Overflow.
  if (overflow) return std::nullopt;
  // 8. Sign and range.
  std::int32_t result;
  if (sign == '-') {
    if (v > 2147483648u) return std::nullopt;
    result = static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(v));
  } else {
    if (v > 2147483647u) return std::nullopt;
    result = static_cast<std::int32_t>(v);
  }
  // 9.
  end = p;
  return result;
}

}  // namespace

Outcome Get(Input& input, bool regular_file) {
  if (const auto failure = Skip(input, regular_file))
    return {false, 0, failure->kind, failure->message};
  Loader loader(input);
  const std::string text = loader.Load();
  if (loader.Failed()) return {false, 0, Device_Error, "a-tigeau:101"};
  std::size_t end = 0;
  const std::optional<std::int32_t> value = Convert(text, end);
  if (!value) return {false, 0, Data_Error, Conversion_Message};
  // Phase 4: nothing loaded may be left over.
  if (end <= text.size()) return {false, 0, Data_Error, "a-tigeau:59"};
  return {true, *value, "", ""};
}

}  // namespace reference
