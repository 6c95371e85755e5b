#include "vornick/vornick.h"

#include <gtest/gtest.h>

#include <optional>

#include "errors/exception_data.h"
#include "stack/program_stack.h"
#include "tests/harness/raised.h"

namespace {

TEST(Vornick, WorkedValues) {
  const struct {
    int base, limit, value;
  } rows[] = {
      {6, 3, -1},
      {2147483647, 0, -1},
      {5, 5, 1},
      {0, 0, 1},
      {2147483647, 2147483647, 1},
      {3, 6, 60},
      {0, 7, 0},
      {0, 1, 0},
      {2147483646, 2147483647, 2147483646},
      {1, 13, 479001600},
      {1, 14, 1932053504},
      {1, 18, -288522240},
      {46341, 46343, -2147432674},
      {65536, 65538, 65536},
      {1, 34, -2147483648},
      {1, 35, 0},
      {1, 100001, 0},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(vornick(row.base, row.limit), row.value) << row.base << ", " << row.limit;
  }
}

// Each level of the recursion is a real activation on the stack: a range
// longer than a small program stack can hold raises STORAGE_ERROR, which a
// loop in its place never would.
std::optional<testing_support::Raised> raised_on_small_stack;
int deep_base = 0;

int Run_Deep_Range() {
  raised_on_small_stack = testing_support::Raised_By([] { vornick(deep_base, 2147483647); });
  return 0;
}

TEST(Vornick, ExhaustsASmallStackAtAnyStartingPoint) {
  for (const int base : {0, 1, 2147483647 - 600000}) {
    deep_base = base;
    stack::Run_On_Program_Stack(Run_Deep_Range, std::size_t{4} << 20);
    ASSERT_TRUE(raised_on_small_stack) << base;
    EXPECT_EQ(raised_on_small_stack->kind, &errors::Storage_Error);
    EXPECT_EQ(raised_on_small_stack->message, "EXCEPTION_STACK_OVERFLOW");
  }
}

}  // namespace
