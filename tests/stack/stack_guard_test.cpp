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
// The memory's answers in turn; the last one stands for every later call.
std::vector<stack::Backable> answers;

void Record_Commit(std::uintptr_t low, std::uintptr_t high) { committed.emplace_back(low, high); }

void Record_Give_Back(std::uintptr_t low, std::uintptr_t high) { given_back.emplace_back(low, high); }

stack::Backable Answer_Backable(std::uintptr_t here) {
  memory_asked.push_back(here);
  return answers[std::min(memory_asked.size(), answers.size()) - 1];
}

constexpr stack::Backable Bytes(std::size_t bytes) { return {stack::Backable::Bytes, bytes}; }
constexpr stack::Backable Unlimited{stack::Backable::Unlimited};
constexpr stack::Backable Unknown_Now{stack::Backable::Unknown_Now};

class Stack_Guard_Test : public ::testing::Test {
 protected:
  void SetUp() override {
    committed.clear();
    given_back.clear();
    memory_asked.clear();
    answers = {Unlimited};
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

// The memory is asked at each step, so that what other processes took in
// the meantime counts; once it says that nothing limits the stack, it is
// not asked again until the next recursion.
TEST_F(Stack_Guard_Test, AsksTheMemoryAtEachStepWhileItBounds) {
  stack::Guarded_Stack stack = Stack_Above_Here(3);
  stack.backable = Answer_Backable;
  answers = {Bytes(64 * Stretch)};
  stack::Set_Program_Stack(stack);
  EXPECT_TRUE(stack::Make_Stack_Room());
  EXPECT_EQ(memory_asked.size(), committed.size());
  EXPECT_GE(memory_asked.size(), 3u);

  memory_asked.clear();
  answers = {Unlimited};
  stack::Recursion_Ended();
  EXPECT_TRUE(stack::Make_Stack_Room());
  EXPECT_TRUE(stack::Make_Stack_Room());
  EXPECT_EQ(memory_asked.size(), 1u);
}

// Where this process's part of what the memory backs covers all of the
// stack that is left, the memory is not asked again in that recursion.
TEST_F(Stack_Guard_Test, StopsAskingWhereTheMemoryBacksAllTheStackLeft) {
  stack::Guarded_Stack stack = Stack_Above_Here(3);
  stack.backable = Answer_Backable;
  answers = {Bytes(Reserve + stack::Memory_Share_Divisor * (stack.top - stack.lowest))};
  stack::Set_Program_Stack(stack);
  EXPECT_TRUE(stack::Make_Stack_Room());
  EXPECT_GE(committed.size(), 3u);
  EXPECT_EQ(memory_asked.size(), 1u);
}

// How the memory's answers in turn bound a recursion some three stretches
// below the first: the stack is committed no further below the stack
// pointer than this process's part of what the memory backs, it ends where
// the memory backs no more than the reserve and a small step (the error
// path then still runs within the memory), and a reading that fails
// neither lifts the bound nor stops the asking.
struct Memory_Case {
  const char* name;
  std::vector<stack::Backable> answers;
  bool has_room;
  std::size_t reach;  // how far below the stack pointer it may commit
};

class Memory_Bound_Test : public Stack_Guard_Test,
                          public ::testing::WithParamInterface<Memory_Case> {};

constexpr std::size_t Small_Step = 64 * 1024;
constexpr std::size_t Eight_Small_Steps = Reserve + 8 * Small_Step;

TEST_P(Memory_Bound_Test, BoundsEachStepAndEndsTheStack) {
  stack::Guarded_Stack stack = Stack_Above_Here(3);
  stack.backable = Answer_Backable;
  answers = GetParam().answers;
  stack::Set_Program_Stack(stack);
  const std::uintptr_t here = stack::Current_Stack_Pointer();
  // The guard's own frames lie a little below this one's.
  constexpr std::size_t Frames = 4096;
  EXPECT_EQ(stack::Make_Stack_Room(), GetParam().has_room);
  for (const auto& [low, high] : committed) EXPECT_GE(low + GetParam().reach + Frames, here);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, Memory_Bound_Test,
    ::testing::Values(
        Memory_Case{"Unlimited", {Unlimited}, true, Stretch},
        Memory_Case{"AmpleMemory", {Bytes(64 * Stretch)}, true, Stretch},
        Memory_Case{"LittleMemoryTakesSmallSteps", {Bytes(Eight_Small_Steps)}, true, Small_Step},
        Memory_Case{"TooLittleMemory", {Bytes(Reserve + Small_Step)}, false, 0},
        Memory_Case{"AFailedReadKeepsTheLastReading",
                    {Bytes(Eight_Small_Steps), Unknown_Now},
                    true,
                    Small_Step},
        Memory_Case{
            "AFailedReadIsAskedAgain", {Unknown_Now, Bytes(Reserve + Small_Step)}, false, Stretch}),
    [](const ::testing::TestParamInfo<Memory_Case>& test) { return test.param.name; });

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
