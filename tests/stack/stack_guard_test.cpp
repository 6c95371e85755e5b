// The stack guard's slow path: committing the stack a stretch at a time
// ahead of a deep recursion, bounding it by the memory the process may
// still take, finding it exhausted at the reserve, and giving back what a
// deep recursion committed. Each case runs on a stack that grows down and on
// one that grows up: the guard turns the second over, and the cases turn
// what it does back, so that one expectation holds for both.
#include "stack/stack_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "stack/stack_layout.h"

namespace {

constexpr std::uintptr_t Stretch = stack::Stack_Commit_Stretch;
constexpr std::uintptr_t Reserve = stack::Error_Path_Reserve;

// The direction of the stack under test. The cases count as if it grew
// down: an address of a stack that grows up is negated, both ways.
bool grows_up = false;
std::uintptr_t Turned(std::uintptr_t address) { return grows_up ? 0 - address : address; }

using Range = std::pair<std::uintptr_t, std::uintptr_t>;
Range Turned(std::uintptr_t low, std::uintptr_t high) {
  return grows_up ? Range(Turned(high), Turned(low)) : Range(low, high);
}

std::uintptr_t Here() { return Turned(stack::Current_Stack_Pointer()); }
std::uintptr_t Limit() { return Turned(stack::Stack_Room_Limit); }

// Guards a stack given as the cases count it.
void Guard(stack::Guarded_Stack stack) {
  stack.deepest = Turned(stack.deepest);
  stack.origin = Turned(stack.origin);
  stack.grows_up = grows_up;
  stack::Set_Program_Stack(stack);
}

std::vector<Range> committed;
std::vector<Range> given_back;
std::vector<bool> given_back_lazily;
std::size_t memory_asked = 0;  // how many times the memory was asked
std::vector<bool> asked_first;             // whether each was the recursion's first
std::vector<bool> huge_pages;              // each choice the guard made, in turn
// The memory's answers in turn; the last one stands for every later call.
std::vector<stack::Memory_Answer> answers;

void Record_Commit(std::uintptr_t low, std::uintptr_t high) {
  EXPECT_LT(low, high);
  committed.push_back(Turned(low, high));
}

void Record_Give_Back(std::uintptr_t low, std::uintptr_t high, bool lazily) {
  EXPECT_LT(low, high);
  given_back.push_back(Turned(low, high));
  given_back_lazily.push_back(lazily);
}

void Record_Huge_Pages(bool huge, std::uintptr_t low, std::uintptr_t high) {
  EXPECT_LT(low, high);
  huge_pages.push_back(huge);
}

stack::Memory_Answer Answer_Backable(bool first) {
  ++memory_asked;
  asked_first.push_back(first);
  return answers[std::min(memory_asked, answers.size()) - 1];
}

constexpr stack::Memory_Answer Bytes(std::size_t bytes, bool partial = false) {
  return {stack::Memory_Answer::Bytes, bytes, partial};
}
constexpr stack::Memory_Answer Unlimited{stack::Memory_Answer::No_Limit};
constexpr stack::Memory_Answer Cannot_Know{stack::Memory_Answer::Cannot_Know};

class Guard_Fixture : public ::testing::Test {
 protected:
  void Start(bool up) {
    grows_up = up;
    committed.clear();
    given_back.clear();
    given_back_lazily.clear();
    memory_asked = 0;
    asked_first.clear();
    huge_pages.clear();
    answers = {Unlimited};
  }
  void TearDown() override {
    grows_up = false;
    stack::Forget_Program_Stack();
  }

  // A stack whose first stretch ends `stretches` stretches above here.
  static stack::Guarded_Stack Stack_Above_Here(std::uintptr_t stretches) {
    const std::uintptr_t here = Here();
    const std::uintptr_t first_stretch_low = (here + stretches * Stretch) / Stretch * Stretch;
    return {.deepest = first_stretch_low - 64 * Stretch,
            .origin = first_stretch_low + Stretch,
            .reserve = Reserve,
            .commit = Record_Commit};
  }
};

// The cases of one stack, in each direction.
class Stack_Guard_Test : public Guard_Fixture, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override { Start(GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(Directions, Stack_Guard_Test, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& test) {
                           return test.param ? "GrowsUp" : "GrowsDown";
                         });

TEST_P(Stack_Guard_Test, CommitsContiguousStretchesDownToTheStackPointer) {
  const stack::Guarded_Stack stack = Stack_Above_Here(3);
  Guard(stack);
  const std::uintptr_t first_stretch_low = stack.origin - Stretch;
  // The first look comes a little before the first stretch ends.
  const std::uintptr_t first_look = Limit();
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
  EXPECT_EQ(Limit(), expected_high);
  EXPECT_LE(Limit(), Here());
  EXPECT_GT(Limit() + Stretch, Here());
}

TEST_P(Stack_Guard_Test, IsExhaustedOnceOnlyTheReserveIsLeft) {
  const std::uintptr_t here = Here();
  // The reserve begins above the stack pointer: the stack is exhausted.
  Guard({.deepest = here - Reserve / 2,
         .origin = here + 4 * Reserve,
         .reserve = Reserve,
         .commit = Record_Commit});
  EXPECT_FALSE(stack::Make_Stack_Room());
  ASSERT_FALSE(committed.empty());
  EXPECT_EQ(committed.back().first, here - Reserve / 2 + Reserve);  // down to the reserve
}

TEST_P(Stack_Guard_Test, WithNothingToDoAheadTheLimitIsTheReserve) {
  const std::uintptr_t lowest = 0x40000000;
  Guard({.deepest = lowest, .origin = lowest + (8u << 20), .reserve = Reserve});
  EXPECT_EQ(Limit(), lowest + Reserve);
  // A stack no deeper than its first stretch and the reserve is checked
  // only at the reserve, whatever it could do ahead.
  Guard({.deepest = lowest,
         .origin = lowest + Reserve + Stretch / 2,
         .reserve = Reserve,
         .commit = Record_Commit,
         .give_back = Record_Give_Back,
         .backable = Answer_Backable});
  EXPECT_EQ(Limit(), lowest + Reserve);
}

// The memory is asked at each step, so that what other processes took in
// the meantime counts; once it says that nothing limits the stack, it is
// not asked again until the next recursion.
TEST_P(Stack_Guard_Test, AsksTheMemoryAtEachStepWhileItBounds) {
  stack::Guarded_Stack stack = Stack_Above_Here(3);
  stack.backable = Answer_Backable;
  answers = {Bytes(64 * Stretch)};
  Guard(stack);
  EXPECT_TRUE(stack::Make_Stack_Room());
  EXPECT_EQ(memory_asked, committed.size());
  EXPECT_GE(memory_asked, 3u);

  memory_asked = 0;
  answers = {Unlimited};
  stack::Recursion_Ended();
  EXPECT_TRUE(stack::Make_Stack_Room());
  EXPECT_TRUE(stack::Make_Stack_Room());
  EXPECT_EQ(memory_asked, 1u);
}

// Where this process's part of what the memory backs covers all of the
// stack that is left, the memory is not asked again in that recursion.
TEST_P(Stack_Guard_Test, StopsAskingWhereTheMemoryBacksAllTheStackLeft) {
  stack::Guarded_Stack stack = Stack_Above_Here(3);
  stack.backable = Answer_Backable;
  answers = {Bytes(Reserve + stack::Memory_Share_Divisor * (stack.origin - stack.deepest))};
  Guard(stack);
  EXPECT_TRUE(stack::Make_Stack_Room());
  EXPECT_GE(committed.size(), 3u);
  // The second reading shows whether others fill the group too.
  EXPECT_EQ(memory_asked, 2u);
}

// Where the memory cannot be known, nothing is committed ahead, the asking
// goes on at every step, and the stack goes back at once.
TEST_P(Stack_Guard_Test, WhatCannotBeKnownIsAskedAtEveryStepAndCommitsNothing) {
  stack::Guarded_Stack stack = Stack_Above_Here(3);
  stack.backable = Answer_Backable;
  stack.give_back = Record_Give_Back;
  answers = {Cannot_Know};
  Guard(stack);
  EXPECT_TRUE(stack::Make_Stack_Room());
  EXPECT_TRUE(committed.empty());
  EXPECT_GE(memory_asked, 3u);
  ASSERT_FALSE(asked_first.empty());
  EXPECT_TRUE(asked_first.front());
  EXPECT_EQ(std::count(asked_first.begin(), asked_first.end(), true), 1);
  stack::Recursion_Ended();
  EXPECT_EQ(given_back_lazily, std::vector<bool>{false});
  // The next recursion's first ask is a first again: the group is looked
  // for afresh.
  memory_asked = 0;
  asked_first.clear();
  EXPECT_TRUE(stack::Make_Stack_Room());
  ASSERT_FALSE(asked_first.empty());
  EXPECT_TRUE(asked_first.front());
}

// Only where nothing limits the memory, or two whole readings back all of
// the stack with room to spare, does the stack go back lazily.
TEST_P(Stack_Guard_Test, GivesBackLazilyOnlyWhereTheMemoryHasRoomToSpare) {
  const stack::Guarded_Stack shape = Stack_Above_Here(3);
  const std::size_t all = Reserve + stack::Memory_Share_Divisor * (shape.origin - shape.deepest);
  struct Given_Back {
    stack::Memory_Answer answer;
    bool lazily;
  };
  for (const Given_Back expected :
       {Given_Back{Unlimited, true}, Given_Back{Bytes(all), true},
        Given_Back{Bytes(all, true), false}, Given_Back{Bytes(64 * Stretch), false},
        Given_Back{Cannot_Know, false}}) {
    stack::Guarded_Stack stack = Stack_Above_Here(3);
    stack.backable = Answer_Backable;
    stack.give_back = Record_Give_Back;
    answers = {expected.answer};
    given_back_lazily.clear();
    Guard(stack);
    EXPECT_TRUE(stack::Make_Stack_Room());
    stack::Recursion_Ended();
    EXPECT_EQ(given_back_lazily, std::vector<bool>{expected.lazily});
  }
}

// Other processes that fill the group beside this one show in what the
// memory left falls by between two readings, beyond this process's own
// step: the steps after that take a smaller share.
TEST_P(Stack_Guard_Test, OthersFillingTheGroupMakeTheStepsSmaller) {
  // How far below the stack pointer the last step commits, where the
  // memory is 40 stretches at first and then `second`: only this process's
  // step gone, or some thirty times it.
  const auto reach = [](std::size_t second) {
    committed.clear();
    memory_asked = 0;
    const std::uintptr_t here = Here();
    // The stack pointer half a stretch above the third stretch's end: a
    // step of whole stretches would commit half a stretch below it.
    const std::uintptr_t first_stretch_low =
        here / stack::Largest_Page_Size * stack::Largest_Page_Size + 2 * Stretch + Stretch / 2;
    answers = {Bytes(40 * Stretch), Bytes(second * Stretch)};
    Guard({.deepest = first_stretch_low - 64 * Stretch,
           .origin = first_stretch_low + Stretch,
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
TEST_P(Stack_Guard_Test, ChoosesHugePagesOnlyWhereTheMemoryBacksAllTheStack) {
  struct Choice {
    stack::Memory_Answer answer;
    std::vector<bool> choices;
  };
  stack::Guarded_Stack stack = Stack_Above_Here(3);
  const std::size_t all = Reserve + stack::Memory_Share_Divisor * (stack.origin - stack.deepest);
  for (const Choice& choice : {Choice{Unlimited, {true}}, Choice{Bytes(all), {true}},
                               Choice{Bytes(64 * Stretch), {}}, Choice{Cannot_Know, {}}}) {
    huge_pages.clear();
    stack = Stack_Above_Here(3);
    stack.backable = Answer_Backable;
    stack.huge_pages = Record_Huge_Pages;
    answers = {choice.answer};
    Guard(stack);
    EXPECT_TRUE(stack::Make_Stack_Room());
    EXPECT_EQ(huge_pages, choice.choices);
  }
  huge_pages.clear();
  Guard(stack);
  answers = {Unlimited};
  EXPECT_TRUE(stack::Make_Stack_Room());
  stack::Recursion_Ended();
  answers = {Bytes(64 * Stretch)};
  EXPECT_TRUE(stack::Make_Stack_Room());
  EXPECT_EQ(huge_pages, (std::vector<bool>{true, false}));
  // Nor does a recursion that the memory ends at its first step keep the
  // huge pages an earlier one was given.
  huge_pages.clear();
  stack::Recursion_Ended();
  answers = {Unlimited};
  EXPECT_TRUE(stack::Make_Stack_Room());
  stack::Recursion_Ended();
  answers = {Bytes(Reserve + Stretch / 64)};
  EXPECT_FALSE(stack::Make_Stack_Room());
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
  std::vector<stack::Memory_Answer> answers;
  bool has_room;
  std::size_t reach;  // how far below the stack pointer it may commit
};

class Memory_Bound_Test : public Guard_Fixture,
                          public ::testing::WithParamInterface<std::tuple<bool, Memory_Case>> {
 protected:
  void SetUp() override { Start(std::get<0>(GetParam())); }
  static const Memory_Case& Case() { return std::get<1>(GetParam()); }
};

constexpr std::size_t Small_Step = 64 * 1024;
constexpr std::size_t Eight_Small_Steps = Reserve + 8 * Small_Step;

TEST_P(Memory_Bound_Test, BoundsEachStepAndEndsTheStack) {
  stack::Guarded_Stack stack = Stack_Above_Here(3);
  stack.backable = Answer_Backable;
  answers = Case().answers;
  Guard(stack);
  const std::uintptr_t here = Here();
  // The guard's own frames lie a little below this one's.
  constexpr std::size_t Frames = 4096;
  EXPECT_EQ(stack::Make_Stack_Room(), Case().has_room);
  // Where memory bounds the stack, the error path's frames are committed
  // below each step.
  for (const auto& [low, high] : committed) {
    EXPECT_GE(low + Case().reach + stack::Error_Path_Frames + Frames, here);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, Memory_Bound_Test,
    ::testing::Combine(
        ::testing::Bool(),
        ::testing::Values(
            Memory_Case{"Unlimited", {Unlimited}, true, Stretch},
            Memory_Case{"AmpleMemory", {Bytes(64 * Stretch)}, true, Stretch},
            Memory_Case{
                "LittleMemoryTakesSmallSteps", {Bytes(Eight_Small_Steps)}, true, Small_Step},
            Memory_Case{"TooLittleMemory", {Bytes(Reserve + Small_Step)}, false, 0},
            Memory_Case{"AFailedReadKeepsTheLastReading",
                        {Bytes(Eight_Small_Steps), Cannot_Know},
                        true,
                        Small_Step},
            Memory_Case{"AFailedReadIsAskedAgain",
                        {Cannot_Know, Bytes(Reserve + Small_Step)},
                        false,
                        Stretch})),
    [](const ::testing::TestParamInfo<std::tuple<bool, Memory_Case>>& test) {
      return std::string(std::get<1>(test.param).name) +
             (std::get<0>(test.param) ? "GrowsUp" : "GrowsDown");
    });

// Once a deep recursion has returned, everything below the first stretch
// goes back, down to the stack's lowest page (what the kernel filled around
// the deepest frames lies below the limit), and the next recursion starts
// afresh from the first stretch.
TEST_P(Stack_Guard_Test, GivesBackAllBelowTheFirstStretchOnceADeepRecursionReturns) {
  stack::Guarded_Stack stack = Stack_Above_Here(3);
  stack.give_back = Record_Give_Back;
  Guard(stack);
  const std::uintptr_t first_stretch_low = stack.origin - Stretch;
  EXPECT_TRUE(stack::Make_Stack_Room());
  EXPECT_TRUE(stack::Recursion_Went_Deep);
  stack::Recursion_Ended();
  EXPECT_EQ(given_back, (std::vector<Range>{{stack.deepest, first_stretch_low}}));
  EXPECT_EQ(given_back_lazily, std::vector<bool>{true});  // nothing limits it
  EXPECT_GT(Limit(), first_stretch_low);                  // the first look again
  EXPECT_FALSE(stack::Recursion_Went_Deep);
}

// The same in the platform's own addresses, for a stack that grows up from
// below the stack pointer: the guard commits upward from its first look, the
// limit lies above the stack pointer, the give-back runs from the first
// stretch's end up to the far end, and without a stack the limit
// is one that no stack pointer passes.
TEST_F(Guard_Fixture, AStackThatGrowsUpIsCommittedAndGivenBackAboveItsOrigin) {
  Start(false);  // the ranges as the platform gets them
  const std::uintptr_t here = stack::Current_Stack_Pointer();
  const std::uintptr_t stretch_end = (here - 3 * Stretch) / Stretch * Stretch;
  const std::uintptr_t deepest = stretch_end + 64 * Stretch - 4096;
  stack::Set_Program_Stack({.deepest = deepest,
                            .origin = stretch_end - Stretch,
                            .reserve = Reserve,
                            .commit = Record_Commit,
                            .give_back = Record_Give_Back,
                            .grows_up = true});
  const std::uintptr_t first_look = stack::Stack_Room_Limit;
  EXPECT_LT(first_look, stretch_end);
  EXPECT_GT(first_look, stretch_end - Stretch / 8);
  EXPECT_TRUE(stack::Make_Stack_Room());
  ASSERT_GE(committed.size(), 3u);
  EXPECT_EQ(committed.front(), Range(first_look, stretch_end + Stretch));
  for (std::size_t index = 1; index < committed.size(); ++index) {
    EXPECT_EQ(committed[index].first, committed[index - 1].second);
    EXPECT_EQ(committed[index].second - committed[index].first, Stretch);
  }
  EXPECT_EQ(stack::Stack_Room_Limit, committed.back().second);
  EXPECT_GE(stack::Stack_Room_Limit, here);
  EXPECT_LT(stack::Stack_Room_Limit, here + Stretch);
  stack::Recursion_Ended();
  // To the far end itself: the platform gives back the whole pages of it.
  EXPECT_EQ(given_back, (std::vector<Range>{{stretch_end, deepest}}));
  EXPECT_EQ(stack::Stack_Room_Limit, first_look);

  stack::Set_Program_Stack({.grows_up = true});
  EXPECT_EQ(stack::Stack_Room_Limit, UINTPTR_MAX);
  stack::Set_Program_Stack({.grows_up = false});
  EXPECT_EQ(stack::Stack_Room_Limit, 0u);
}

}  // namespace
