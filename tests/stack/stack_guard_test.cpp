// The stack guard's slow path: committing the stack a stretch at a time
// ahead of a deep recursion, bounding it by the memory the process may
// still take, finding it exhausted at the reserve, and giving back what a
// deep recursion committed.
#include "stack/stack_guard.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "stack/stack_layout.h"

namespace {

constexpr std::uintptr_t Stretch = stack::Stack_Commit_Stretch;
constexpr std::uintptr_t Reserve = stack::Error_Path_Reserve;

using Range = std::pair<std::uintptr_t, std::uintptr_t>;
std::vector<Range> committed;
std::vector<Range> given_back;
std::vector<std::uintptr_t> memory_asked;  // `here` of each call
std::optional<std::size_t> backable_answer;

void Record_Commit(std::uintptr_t low, std::uintptr_t high) { committed.emplace_back(low, high); }

void Record_Give_Back(std::uintptr_t low, std::uintptr_t high) { given_back.emplace_back(low, high); }

std::optional<std::size_t> Answer_Backable(std::uintptr_t here) {
  memory_asked.push_back(here);
  return backable_answer;
}

class Stack_Guard_Test : public ::testing::Test {
 protected:
  void SetUp() override {
    committed.clear();
    given_back.clear();
    memory_asked.clear();
    backable_answer.reset();
  }
  void TearDown() override { stack::Forget_Program_Stack(); }

  // A stack whose first stretch ends `stretches` stretches above here.
  static stack::Guarded_Stack Stack_Above_Here(std::uintptr_t stretches) {
    const std::uintptr_t here = stack::Current_Stack_Pointer();
    const std::uintptr_t first_stretch_low = (here + stretches * Stretch) / Stretch * Stretch;
    return {.lowest = first_stretch_low - 64 * Stretch,
            .top = first_stretch_low + Stretch,
            .reserve = Reserve,
            .commit = Record_Commit};
  }
};

TEST_F(Stack_Guard_Test, CommitsContiguousStretchesDownToTheStackPointer) {
  const stack::Guarded_Stack stack = Stack_Above_Here(3);
  stack::Set_Program_Stack(stack);
  const std::uintptr_t first_stretch_low = stack.top - Stretch;
  EXPECT_EQ(stack::Stack_Room_Limit, first_stretch_low);

  EXPECT_TRUE(stack::Make_Stack_Room());
  ASSERT_GE(committed.size(), 3u);
  std::uintptr_t expected_high = first_stretch_low;
  for (const auto& [low, high] : committed) {
    EXPECT_EQ(high, expected_high);
    EXPECT_EQ(high - low, Stretch);
    expected_high = low;
  }
  EXPECT_EQ(stack::Stack_Room_Limit, expected_high);
  EXPECT_LE(stack::Stack_Room_Limit, stack::Current_Stack_Pointer());
  EXPECT_GT(stack::Stack_Room_Limit + Stretch, stack::Current_Stack_Pointer());
}

TEST_F(Stack_Guard_Test, IsExhaustedOnceOnlyTheReserveIsLeft) {
  const std::uintptr_t here = stack::Current_Stack_Pointer();
  // The reserve begins above the stack pointer: the stack is exhausted.
  stack::Set_Program_Stack({.lowest = here - Reserve / 2,
                            .top = here + 4 * Reserve,
                            .reserve = Reserve,
                            .commit = Record_Commit});
  EXPECT_FALSE(stack::Make_Stack_Room());
  ASSERT_FALSE(committed.empty());
  EXPECT_EQ(committed.back().first, here - Reserve / 2 + Reserve);  // down to the reserve
}

TEST_F(Stack_Guard_Test, WithNothingToDoAheadTheLimitIsTheReserve) {
  const std::uintptr_t lowest = 0x40000000;
  stack::Set_Program_Stack({.lowest = lowest, .top = lowest + (8u << 20), .reserve = Reserve});
  EXPECT_EQ(stack::Stack_Room_Limit, lowest + Reserve);
  // A stack no deeper than its first stretch and the reserve is checked
  // only at the reserve, whatever it could do ahead.
  stack::Set_Program_Stack({.lowest = lowest,
                            .top = lowest + Reserve + Stretch / 2,
                            .reserve = Reserve,
                            .commit = Record_Commit,
                            .give_back = Record_Give_Back,
                            .backable = Answer_Backable});
  EXPECT_EQ(stack::Stack_Room_Limit, lowest + Reserve);
}

// The memory is asked at each stretch, so that what other processes took
// in the meantime counts; once it says that nothing limits the stack, it is
// not asked again until the next recursion.
TEST_F(Stack_Guard_Test, AsksTheMemoryAtEachStretchWhileItBounds) {
  stack::Guarded_Stack stack = Stack_Above_Here(3);
  stack.backable = Answer_Backable;
  backable_answer = 64 * Stretch;
  stack::Set_Program_Stack(stack);
  EXPECT_TRUE(stack::Make_Stack_Room());
  EXPECT_EQ(memory_asked.size(), committed.size());
  EXPECT_GE(memory_asked.size(), 3u);

  memory_asked.clear();
  backable_answer.reset();
  stack::Recursion_Ended();
  EXPECT_TRUE(stack::Make_Stack_Room());
  EXPECT_TRUE(stack::Make_Stack_Room());
  EXPECT_EQ(memory_asked.size(), 1u);
}

// Each step commits no more than a share of what the memory backs, and the
// stack is exhausted where the memory backs no more than the reserve and
// a small step: the error path then still runs within the memory.
TEST_F(Stack_Guard_Test, TheMemoryBoundsEachStepAndEndsTheStack) {
  stack::Guarded_Stack stack = Stack_Above_Here(3);
  stack.backable = Answer_Backable;
  backable_answer = Reserve + 8 * Stretch;
  stack::Set_Program_Stack(stack);
  EXPECT_TRUE(stack::Make_Stack_Room());
  for (const auto& [low, high] : committed) EXPECT_LE(high - low, Stretch);

  Stack_Guard_Test::SetUp();
  backable_answer = Reserve + 64 * 1024;
  stack::Set_Program_Stack(stack);
  EXPECT_FALSE(stack::Make_Stack_Room());
  EXPECT_TRUE(committed.empty());
}

// Once a deep recursion has returned, everything below the first stretch
// goes back, down to the stack's lowest page (what the kernel filled around
// the deepest frames lies below the limit), and the next recursion starts
// afresh from the first stretch.
TEST_F(Stack_Guard_Test, GivesBackAllBelowTheFirstStretchOnceADeepRecursionReturns) {
  stack::Guarded_Stack stack = Stack_Above_Here(3);
  stack.give_back = Record_Give_Back;
  stack::Set_Program_Stack(stack);
  const std::uintptr_t first_stretch_low = stack.top - Stretch;
  EXPECT_TRUE(stack::Make_Stack_Room());
  EXPECT_TRUE(stack::Recursion_Went_Deep);
  stack::Recursion_Ended();
  EXPECT_EQ(given_back, (std::vector<Range>{{stack.lowest, first_stretch_low}}));
  EXPECT_EQ(stack::Stack_Room_Limit, first_stretch_low);
  EXPECT_FALSE(stack::Recursion_Went_Deep);
}

}  // namespace
