// The stack guard's slow path: committing the stack a stretch at a time
// ahead of a deep recursion, bounding it by the memory the process may
// still take, finding it exhausted at the reserve, and giving back what a
// deep recursion committed.
#include "stack/stack_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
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
std::vector<bool> given_back_lazily;
std::vector<std::uintptr_t> memory_asked;  // `here` of each call
std::vector<bool> asked_first;             // whether each was the recursion's first
std::vector<bool> huge_pages;              // each choice the guard made, in turn
// The memory's answers in turn; the last one stands for every later call.
std::vector<stack::Backable> answers;

void Record_Commit(std::uintptr_t low, std::uintptr_t high) { committed.emplace_back(low, high); }

void Record_Give_Back(std::uintptr_t low, std::uintptr_t high, bool lazily) {
  given_back.emplace_back(low, high);
  given_back_lazily.push_back(lazily);
}

void Record_Huge_Pages(bool huge, std::uintptr_t) { huge_pages.push_back(huge); }

stack::Backable Answer_Backable(std::uintptr_t here, bool first) {
  memory_asked.push_back(here);
  asked_first.push_back(first);
  return answers[std::min(memory_asked.size(), answers.size()) - 1];
}

constexpr stack::Backable Bytes(std::size_t bytes) { return {stack::Backable::Bytes, bytes}; }
constexpr stack::Backable Unlimited{stack::Backable::Unlimited};
constexpr stack::Backable Cannot_Know{stack::Backable::Cannot_Know};

class Stack_Guard_Test : public ::testing::Test {
 protected:
  void SetUp() override {
    committed.clear();
    given_back.clear();
    given_back_lazily.clear();
    memory_asked.clear();
    asked_first.clear();
    huge_pages.clear();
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
  // The first look comes a little before the first stretch ends.
  const std::uintptr_t first_look = stack::Stack_Room_Limit;
  EXPECT_GT(first_look, first_stretch_low);
  EXPECT_LT(first_look, first_stretch_low + Stretch / 8);

  EXPECT_TRUE(stack::Make_Stack_Room());
  ASSERT_GE(committed.size(), 3u);
  EXPECT_EQ(committed.front(), Range(first_stretch_low - Stretch, first_look));
  std::uintptr_t expected_high = first_stretch_low - Stretch;
  for (std::size_t index = 1; index < committed.size(); ++index) {
    const auto& [low, high] = committed[index];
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
  // The second reading shows whether others fill the group too.
  EXPECT_EQ(memory_asked.size(), 2u);
}

// Where the memory cannot be known, nothing is committed ahead, the asking
// goes on at every step, and the stack goes back at once.
TEST_F(Stack_Guard_Test, WhatCannotBeKnownIsAskedAtEveryStepAndCommitsNothing) {
  stack::Guarded_Stack stack = Stack_Above_Here(3);
  stack.backable = Answer_Backable;
  stack.give_back = Record_Give_Back;
  answers = {Cannot_Know};
  stack::Set_Program_Stack(stack);
  EXPECT_TRUE(stack::Make_Stack_Room());
  EXPECT_TRUE(committed.empty());
  EXPECT_GE(memory_asked.size(), 3u);
  ASSERT_FALSE(asked_first.empty());
  EXPECT_TRUE(asked_first.front());
  EXPECT_EQ(std::count(asked_first.begin(), asked_first.end(), true), 1);
  stack::Recursion_Ended();
  EXPECT_EQ(given_back_lazily, std::vector<bool>{false});
  // The next recursion's first ask is a first again: the group is looked
  // for afresh.
  memory_asked.clear();
  asked_first.clear();
  EXPECT_TRUE(stack::Make_Stack_Room());
  ASSERT_FALSE(asked_first.empty());
  EXPECT_TRUE(asked_first.front());
}

// Only where nothing limits the memory does the stack go back lazily.
TEST_F(Stack_Guard_Test, GivesBackLazilyOnlyWhereNothingLimits) {
  for (const stack::Backable answer : {Unlimited, Bytes(64 * Stretch), Cannot_Know}) {
    stack::Guarded_Stack stack = Stack_Above_Here(3);
    stack.backable = Answer_Backable;
    stack.give_back = Record_Give_Back;
    answers = {answer};
    given_back_lazily.clear();
    stack::Set_Program_Stack(stack);
    EXPECT_TRUE(stack::Make_Stack_Room());
    stack::Recursion_Ended();
    EXPECT_EQ(given_back_lazily, std::vector<bool>{answer.kind == stack::Backable::Unlimited});
  }
}

// Other processes that fill the group beside this one show in what the
// memory left falls by between two readings, beyond this process's own
// step: the steps after that take a smaller share.
TEST_F(Stack_Guard_Test, OthersFillingTheGroupMakeTheStepsSmaller) {
  // How far below the stack pointer the last step commits, where the
  // memory is 40 stretches at first and then `second`: only this process's
  // step gone, or some thirty times it.
  const auto reach = [](std::size_t second) {
    committed.clear();
    memory_asked.clear();
    const std::uintptr_t here = stack::Current_Stack_Pointer();
    // The stack pointer half a stretch above the third stretch's end: a
    // step of whole stretches would commit half a stretch below it.
    const std::uintptr_t first_stretch_low =
        here / stack::Largest_Page_Size * stack::Largest_Page_Size + 2 * Stretch + Stretch / 2;
    answers = {Bytes(40 * Stretch), Bytes(second * Stretch)};
    stack::Set_Program_Stack({.lowest = first_stretch_low - 64 * Stretch,
                              .top = first_stretch_low + Stretch,
                              .reserve = Reserve,
                              .commit = Record_Commit,
                              .backable = Answer_Backable});
    EXPECT_TRUE(stack::Make_Stack_Room());
    return here - std::min(here, committed.back().first + stack::Error_Path_Frames);
  };
  const std::size_t alone = reach(39);
  EXPECT_LT(reach(10), alone);
}

// Huge pages back the stack only where nothing limits it, or where two
// readings in a row back all of the stack left; a later recursion whose
// memory no longer does takes them back.
TEST_F(Stack_Guard_Test, ChoosesHugePagesOnlyWhereTheMemoryBacksAllTheStack) {
  struct Choice {
    stack::Backable answer;
    std::vector<bool> choices;
  };
  stack::Guarded_Stack stack = Stack_Above_Here(3);
  const std::size_t all = Reserve + stack::Memory_Share_Divisor * (stack.top - stack.lowest);
  for (const Choice& choice : {Choice{Unlimited, {true}}, Choice{Bytes(all), {true}},
                               Choice{Bytes(64 * Stretch), {}}, Choice{Cannot_Know, {}}}) {
    huge_pages.clear();
    stack = Stack_Above_Here(3);
    stack.backable = Answer_Backable;
    stack.huge_pages = Record_Huge_Pages;
    answers = {choice.answer};
    stack::Set_Program_Stack(stack);
    EXPECT_TRUE(stack::Make_Stack_Room());
    EXPECT_EQ(huge_pages, choice.choices);
  }
  huge_pages.clear();
  stack::Set_Program_Stack(stack);
  answers = {Unlimited};
  EXPECT_TRUE(stack::Make_Stack_Room());
  stack::Recursion_Ended();
  answers = {Bytes(64 * Stretch)};
  EXPECT_TRUE(stack::Make_Stack_Room());
  EXPECT_EQ(huge_pages, (std::vector<bool>{true, false}));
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
  // Where memory bounds the stack, the error path's frames are committed
  // below each step.
  for (const auto& [low, high] : committed) {
    EXPECT_GE(low + GetParam().reach + stack::Error_Path_Frames + Frames, here);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, Memory_Bound_Test,
    ::testing::Values(
        Memory_Case{"Unlimited", {Unlimited}, true, Stretch},
        Memory_Case{"AmpleMemory", {Bytes(64 * Stretch)}, true, Stretch},
        Memory_Case{"LittleMemoryTakesSmallSteps", {Bytes(Eight_Small_Steps)}, true, Small_Step},
        Memory_Case{"TooLittleMemory", {Bytes(Reserve + Small_Step)}, false, 0},
        Memory_Case{"AFailedReadKeepsTheLastReading",
                    {Bytes(Eight_Small_Steps), Cannot_Know},
                    true,
                    Small_Step},
        Memory_Case{
            "AFailedReadIsAskedAgain", {Cannot_Know, Bytes(Reserve + Small_Step)}, false, Stretch}),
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
  EXPECT_EQ(given_back_lazily, std::vector<bool>{true});  // nothing limits it
  EXPECT_GT(stack::Stack_Room_Limit, first_stretch_low);  // the first look again
  EXPECT_FALSE(stack::Recursion_Went_Deep);
}

}  // namespace
