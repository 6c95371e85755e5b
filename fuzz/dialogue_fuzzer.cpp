// Fuzz target for the whole dialogue: the trial driver runs in-process on
// arbitrary standard input, with the stack for its recursion bounded so that
// a deep range ends in STORAGE_ERROR quickly. What it writes must be exactly
// what a plain model of the dialogue writes (prompts, echo, results, the
// line ended at the close, one report), which gives its shape: 128 bytes per
// completed trial, exactly one report when it fails, and the status 0 only
// after five trials.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "errors/last_chance_handler.h"
#include "errors/raise.h"
#include "stack/stack_guard.h"
#include "marrowquint/marrowquint.h"
#include "marrowquint/program_lifetime.h"
#include "memory_stream.h"
#include "reference_get.h"

namespace {

// The recursion may use this much stack below the fuzz target's frame.
constexpr std::uintptr_t Recursion_Room = 512 * 1024;
// Ranges up to this depth always fit in that room; beyond the larger one
// they never do. In between, either outcome is right.
constexpr std::int64_t Depth_That_Fits = 2000;
constexpr std::int64_t Depth_That_Never_Fits = 1000000;

struct Run {
  std::string out;
  std::string err;
  int status = 0;
  int trials = 0;  // completed trials (model only)
};

std::string Field(std::int32_t value) {
  char field[16];
  std::snprintf(field, sizeof field, "%11d", static_cast<int>(value));
  return field;
}

std::int32_t Range_Product(std::int32_t base, std::int32_t limit) {
  if (base > limit) return -1;
  std::uint32_t product = 1;
  for (std::int32_t factor = base; factor < limit; ++factor)
    product *= static_cast<std::uint32_t>(factor);
  return static_cast<std::int32_t>(product);
}

// The dialogue as plainly as it can be written. The `failing_deep_range`-th
// range deeper than Depth_That_Fits (counted from 0) runs out of stack; -1
// lets every such range complete.
Run Model(std::string_view input, int failing_deep_range) {
  static constexpr std::string_view Prompt = " please enter an integer ";
  Run run;
  reference::Input model(input);
  std::string kind, message;
  int deep_ranges = 0;
  auto read = [&](std::int32_t& value) {
    run.out += Prompt;
    const reference::Outcome outcome = reference::Get(model, false);
    if (!outcome.ok) {
      kind = outcome.kind;
      message = outcome.message;
      return false;
    }
    value = outcome.value;
    run.out += '\n';
    return true;
  };
  for (; run.trials < 5; ++run.trials) {
    std::int32_t base = 0, limit = 0;
    if (!read(base) || !read(limit)) break;
    run.out += " for the integers: " + Field(base) + " and: " + Field(limit) + " the result is:  ";
    if (base < 0 || limit < 0) {
      kind = "CONSTRAINT_ERROR";
      message = "marrowquint:44 range check failed";
      break;
    }
    const std::int64_t depth = std::int64_t{limit} - base;
    if (depth > Depth_That_Fits) {
      if (depth > Depth_That_Never_Fits || deep_ranges++ == failing_deep_range) {
        kind = "STORAGE_ERROR";
        message = "EXCEPTION_STACK_OVERFLOW";
        break;
      }
    }
    run.out += Field(Range_Product(base, limit)) + '\n';
  }
  if (run.trials < 5) {
    if (run.out.back() != '\n') run.out += '\n';
    run.err = "\nraised " + kind + " : " + message + "\n";
    run.status = 1;
  }
  return run;
}

Run Program(std::string_view input) {
  fuzz::Memory_Stream in(input);
  fuzz::Memory_Sink out, err;
  Start_Program({in.stream(), out.stream(), err.stream()}, Fault_Handling::Leave_To_Host);
  const std::uintptr_t here = stack::Current_Stack_Pointer();
  stack::Set_Program_Stack({.deepest = here - Recursion_Room, .origin = here});
  // What the last chance does, short of ending the process.
  const bool completed = errors::Handle(
      errors::Any_Kind,
      [] {
        marrowquint();
        return true;
      },
      [](const errors::Exception_Occurrence& occurrence) {
        errors::Clean_Up_And_Report(occurrence);
        return false;
      });
  stack::Forget_Program_Stack();
  if (completed) Finish_Program();
  std::fflush(out.stream());
  std::fflush(err.stream());
  return {out.bytes, err.bytes, completed ? 0 : 1, 0};
}

[[noreturn]] void Fail(const char* what, std::string_view input, const Run& run) {
  std::fprintf(stderr, "%s\n  input: \"", what);
  for (const char character : input)
    std::fprintf(stderr, "\\x%02x", static_cast<unsigned char>(character));
  std::fprintf(stderr, "\"\n  status %d, out:\n%s\n  err:%s\n", run.status, run.out.c_str(),
               run.err.c_str());
  std::abort();
}

// The shape of any run, whatever the input.
void Check_Shape(std::string_view input, const Run& run) {
  const std::size_t trials = run.out.size() / 128;
  if (run.status == 0) {
    if (run.out.size() != 640 || !run.err.empty())
      Fail("status 0 without five whole trials", input, run);
    return;
  }
  if (trials >= 5 || run.out.size() % 128 == 0 || run.out.back() != '\n') {
    Fail("a failed run must end within a trial, with its line ended", input, run);
  }
  if (run.err.rfind("\nraised ", 0) != 0 || run.err.find("raised ", 2) != std::string::npos ||
      run.err.back() != '\n' || run.err.find('\n', 1) != run.err.size() - 1) {
    Fail("a failed run must write exactly one report", input, run);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const Run run = Program(input);
  Check_Shape(input, run);
  for (int failing = -1; failing < 5; ++failing) {
    const Run expected = Model(input, failing);
    if (expected.out == run.out && expected.err == run.err && expected.status == run.status)
      return 0;
  }
  Fail("the dialogue differs from the model's", input, run);
}
