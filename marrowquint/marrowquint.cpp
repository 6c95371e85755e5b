/*
 * Runs a fixed series of trials, each reading two integers, echoing them and printing a product
 * computed by recursion. Both values pass a range check before the recursion starts. Nothing here
 * catches an error, so one raised in a trial ends the series.
 */
#include "marrowquint/marrowquint.h"

#include <string_view>

#include "console/integer.h"
#include "console/integer_input.h"
#include "console/integer_output.h"
#include "console/text_output.h"
#include "errors/raise.h"
#include "errors/stack_room.h"
#include "vornick/activation.h"

namespace {

constexpr Integer Trials = 5;
constexpr std::string_view Prompt = " please enter an integer ";

// The driver's own range product; the same as the stand-alone unit, and the
// one the trials use.
[[gnu::noinline]] Integer vornick(Natural base, Natural limit) {
  // Multiplies base up to limit - 1, leaving limit out: (2, 4) gives 2 * (3 * 1) = 6.
  Integer result;
  if (base > limit) {
    result = -1;
  } else if (base == limit) {
    result = 1;
  } else {
    // Here base < limit, so base + 1 cannot overflow; the depth grows with limit - base.
    const Integer nested = Keep_Activation(errors::Call_With_Stack_Room<vornick>(base + 1, limit));
    result = Wrapping_Product(base, nested);
  }
  return result;
}

// Both arguments of the range product must be non-negative.
void Check_Natural(Integer value) {
  if (value < 0) errors::Raise_Constraint_Error_Msg("marrowquint", 44, "range check failed");
}

Integer Prompt_For_Integer() {
  console::Put(Prompt);
  const Integer value = console::Get();
  console::New_Line();
  return value;
}

void Run_Trial() {
  const Integer first = Prompt_For_Integer();
  const Integer second = Prompt_For_Integer();
  console::Put(" for the integers: ");
  console::Put(first, console::Default_Width, console::Default_Base);
  console::Put(" and: ");
  console::Put(second, console::Default_Width, console::Default_Base);
  console::Put(" the result is:  ");
  // The checks follow the echo, so a negative entry is written out before its error is raised.
  Check_Natural(second);
  Check_Natural(first);
  const Integer answer = stack::Run_Recursion<vornick>(first, second);
  console::Put(answer, console::Default_Width, console::Default_Base);
  console::New_Line();
}

}  // namespace

void marrowquint() {
  for (Integer counter = 1; counter <= Trials; ++counter) Run_Trial();
}
