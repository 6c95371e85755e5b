// The stack's memory rules as arithmetic: what each answer of the memory
// lets the next step do, how other processes filling the group shrink the
// steps, and where the stack is exhausted.
#include "stack/memory_policy.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using stack::Memory_Answer;
using stack::Memory_Policy;
using Step = Memory_Policy::Step;

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * KiB;
constexpr std::uint64_t Reserve = 256 * KiB;
constexpr std::uint64_t Smallest = 64 * KiB;
constexpr std::uint64_t Whole_Stack = 32 * MiB;

Memory_Answer Bytes(std::uint64_t bytes, bool partial = false) {
  return {Memory_Answer::Bytes, bytes, partial};
}
const Memory_Answer No_Limit{Memory_Answer::No_Limit};
const Memory_Answer Cannot_Know{Memory_Answer::Cannot_Know};

// A recursion as the guard drives it: each step is read at the depth the
// stack has reached, and the next goes as far as the policy lets it.
class Recursion {
 public:
  Recursion() : policy_({.reserve = Reserve, .smallest_step = Smallest, .share_divisor = 8}) {
    policy_.Start(true);
  }

  // Reads `answer` with the stack as deep as the last step took it.
  Step Read(const Memory_Answer& answer) {
    EXPECT_TRUE(policy_.Asks());
    policy_.Take(answer, depth_, depth_ - depth_at_read_);
    depth_at_read_ = depth_;
    return Next();
  }
  Step Next() { return policy_.Next_Step(depth_, Whole_Stack - depth_); }
  // The stack goes `bytes` deeper.
  void Grow(std::uint64_t bytes) { depth_ += bytes; }

  Memory_Policy& Policy() { return policy_; }

 private:
  Memory_Policy policy_;
  std::uint64_t depth_ = 512 * KiB;
  std::uint64_t depth_at_read_ = 512 * KiB;
};

TEST(Memory_Policy, EachAnswerSaysWhatTheNextStepMayDo) {
  {
    Recursion nothing_known;
    EXPECT_EQ(nothing_known.Read(Cannot_Know).kind, Step::Unbounded);
    EXPECT_FALSE(nothing_known.Policy().Commits_Ahead());
    EXPECT_FALSE(nothing_known.Policy().Huge_Pages());
    EXPECT_TRUE(nothing_known.Policy().Asks());
  }
  {
    Recursion unlimited;
    EXPECT_EQ(unlimited.Read(No_Limit).kind, Step::Unbounded);
    EXPECT_TRUE(unlimited.Policy().Commits_Ahead());
    EXPECT_TRUE(unlimited.Policy().Huge_Pages());
    EXPECT_FALSE(unlimited.Policy().Asks());
  }
  {
    Recursion bounded;
    const Step step = bounded.Read(Bytes(8 * MiB + Reserve));
    EXPECT_EQ(step.kind, Step::Bounded);
    EXPECT_EQ(step.bytes, MiB);  // an eighth
    EXPECT_TRUE(bounded.Policy().Commits_Ahead());
    EXPECT_TRUE(bounded.Policy().Bounds());
  }
}

// An answer that cannot be known after one of bytes keeps that bound,
// less what the stack took since, but commits nothing ahead and lets no
// huge page back the stack.
TEST(Memory_Policy, WhatCannotBeKnownKeepsTheLastBoundAndCommitsNothing) {
  Recursion recursion;
  recursion.Read(Bytes(Reserve + 8 * Smallest + 4 * Smallest));
  recursion.Grow(4 * Smallest);
  const Step step = recursion.Read(Cannot_Know);
  EXPECT_EQ(step.kind, Step::Bounded);
  EXPECT_EQ(step.bytes, Smallest);
  EXPECT_FALSE(recursion.Policy().Commits_Ahead());
  EXPECT_FALSE(recursion.Policy().Huge_Pages());
  recursion.Grow(8 * Smallest);
  EXPECT_EQ(recursion.Read(Cannot_Know).kind, Step::Exhausted);
}

// Only two whole readings in a row that back all of the stack left stop the
// asking and let huge pages back it; a partial one never does.
TEST(Memory_Policy, TwoWholeReadingsThatBackTheStackStopTheAsking) {
  const std::uint64_t all = Reserve + 8 * Whole_Stack;
  Recursion recursion;
  recursion.Read(Bytes(all));
  EXPECT_TRUE(recursion.Policy().Asks());
  EXPECT_FALSE(recursion.Policy().Huge_Pages());
  recursion.Read(Bytes(all));
  EXPECT_FALSE(recursion.Policy().Asks());
  EXPECT_TRUE(recursion.Policy().Huge_Pages());

  Recursion partial;
  for (int reading = 0; reading < 4; ++reading) partial.Read(Bytes(all, true));
  EXPECT_TRUE(partial.Policy().Asks());
  EXPECT_FALSE(partial.Policy().Huge_Pages());
}

// Other processes filling the group show in what the memory left fell by
// beyond this process's own growth: the steps shrink at once. One
// neighbour's single jump, though, ends no recursion whose memory still
// backs a small step, and the count comes back down once the readings show
// nobody else filling.
TEST(Memory_Policy, ANeighboursSingleJumpShrinksTheStepsButEndsNothing) {
  Recursion recursion;
  std::uint64_t left = 24 * MiB;
  recursion.Read(Bytes(left));
  recursion.Grow(512 * KiB);
  left -= 512 * KiB + 18 * MiB;  // a neighbour took 18 MiB meanwhile
  Step step = recursion.Read(Bytes(left));
  EXPECT_GE(recursion.Policy().Sharers(), 30u);
  ASSERT_EQ(step.kind, Step::Bounded);
  EXPECT_LT(step.bytes, 2 * Smallest);
  for (int reading = 0; reading < 8 && left > 2 * MiB; ++reading) {
    recursion.Grow(step.bytes);
    left -= step.bytes;
    step = recursion.Read(Bytes(left));
    ASSERT_EQ(step.kind, Step::Bounded);
  }
  EXPECT_LE(recursion.Policy().Sharers(), 2u);
  EXPECT_GT(step.bytes, 4 * Smallest);
}

// Where others fill the group reading after reading, the stack ends where
// this process's share of what is left no longer backs a small step.
TEST(Memory_Policy, OthersFillingTheGroupAtEveryReadingEndTheStackEarlier) {
  Recursion recursion;
  std::uint64_t left = 16 * MiB;
  Step step = recursion.Read(Bytes(left));
  int steps = 0;
  while (step.kind == Step::Bounded && steps < 1000) {
    recursion.Grow(step.bytes);
    left -= std::min(left, 4 * step.bytes);  // three others, as fast as this one
    step = recursion.Read(Bytes(left));
    ++steps;
  }
  EXPECT_EQ(step.kind, Step::Exhausted);
  EXPECT_GE(recursion.Policy().Sharers(), 4u);
  // What is left still holds the others' last small steps.
  EXPECT_GT(left, Reserve + 4 * Smallest);
  EXPECT_FALSE(recursion.Policy().Huge_Pages());
}

TEST(Memory_Policy, MemoryThatCannotBackTheSmallestStepIsExhausted) {
  Recursion recursion;
  EXPECT_EQ(recursion.Read(Bytes(Reserve + 8 * Smallest)).kind, Step::Bounded);
  Recursion short_of_it;
  EXPECT_EQ(short_of_it.Read(Bytes(Reserve + 8 * Smallest - 1)).kind, Step::Exhausted);
  Recursion nothing_left;
  EXPECT_EQ(nothing_left.Read(Bytes(0)).kind, Step::Exhausted);
}

}  // namespace
