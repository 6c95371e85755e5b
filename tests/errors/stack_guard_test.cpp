// The stack guard's slow path: committing the stack a stretch at a time
// ahead of a deep recursion, and raising STORAGE_ERROR at the reserve.
#include "errors/stack_guard.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "errors/exception_data.h"
#include "errors/stack_layout.h"
#include "tests/support/raised.h"

namespace {

using Range = std::pair<std::uintptr_t, std::uintptr_t>;
// The ranges passed to Record_Commit, in the order of the calls. All tests of the fixture share
// it, so SetUp empties it.
std::vector<Range> committed;

void Record_Commit(std::uintptr_t low, std::uintptr_t high) { committed.emplace_back(low, high); }

class Stack_Guard_Test : public ::testing::Test {
 protected:
  void SetUp() override { committed.clear(); }
  // The tests describe made-up stack bounds to the guard; resetting them keeps those bounds from
  // outliving the test.
  void TearDown() override { errors::Set_Program_Stack(0, 0); }
};

TEST_F(Stack_Guard_Test, CommitsContiguousStretchesDownToTheStackPointer) {
  constexpr std::uintptr_t Stretch = errors::Stack_Commit_Stretch;
  const std::uintptr_t here = errors::Current_Stack_Pointer();
  // Rounds down to a multiple of the stretch, more than two and at most three stretches above the
  // stack pointer. With the pointer at 10.5 stretches this gives 13, and the limit must pass 12
  // and 11 to reach 10: three commits at least.
  const std::uintptr_t commit_below = (here + 3 * Stretch) / Stretch * Stretch;
  errors::Set_Program_Stack(commit_below - 64 * Stretch, errors::Error_Path_Reserve, commit_below,
                            Record_Commit);
  EXPECT_EQ(errors::Stack_Room_Limit, commit_below);

  errors::Stack_Room_Reached();
  ASSERT_GE(committed.size(), 3u);
  // The stack grows downward, so each range must end where the one before it began, with no gap or
  // overlap.
  std::uintptr_t expected_high = commit_below;
  for (const auto& [low, high] : committed) {
    EXPECT_EQ(high, expected_high);
    EXPECT_EQ(high - low, Stretch);
    expected_high = low;
  }
  EXPECT_EQ(errors::Stack_Room_Limit, expected_high);
  EXPECT_LE(errors::Stack_Room_Limit, errors::Current_Stack_Pointer());
  EXPECT_GT(errors::Stack_Room_Limit + Stretch, here);  // no stretch more than needed
}

TEST_F(Stack_Guard_Test, RaisesStorageErrorOnceOnlyTheReserveIsLeft) {
  const std::uintptr_t here = errors::Current_Stack_Pointer();
  const std::uintptr_t reserve = errors::Error_Path_Reserve;
  // The reserve begins above the stack pointer: the stack is exhausted.
  errors::Set_Program_Stack(here - reserve / 2, reserve, here + 4 * reserve, Record_Commit);
  const auto raised = testing_support::Raised_By([] { errors::Stack_Room_Reached(); });
  ASSERT_TRUE(raised);
  EXPECT_EQ(raised->kind, &errors::Storage_Error);
  EXPECT_EQ(raised->message, "EXCEPTION_STACK_OVERFLOW");
  ASSERT_FALSE(committed.empty());
  EXPECT_EQ(committed.back().first,
            here - reserve / 2 + reserve);  // down to the reserve, no further
}

TEST_F(Stack_Guard_Test, WithoutACommitFunctionTheLimitIsTheReserve) {
  // A plain number suffices as the lowest address, since this test only reads the computed limit.
  // The third argument, 8 MiB higher, would be the limit if there were a commit function, as in
  // the first test.
  const std::uintptr_t lowest = 0x40000000;
  errors::Set_Program_Stack(lowest, errors::Error_Path_Reserve, lowest + (8u << 20), nullptr);
  EXPECT_EQ(errors::Stack_Room_Limit, lowest + errors::Error_Path_Reserve);
}

}  // namespace
