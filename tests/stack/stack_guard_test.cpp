// The stack guard's slow path: committing the stack a stretch at a time
// ahead of a deep recursion, bounding it by the memory the process may
// still take, and raising STORAGE_ERROR at the reserve.
#include "stack/stack_guard.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "errors/exception_data.h"
#include "stack/stack_layout.h"
#include "tests/harness/raised.h"

namespace {

constexpr std::uintptr_t Stretch = errors::Stack_Commit_Stretch;
constexpr std::uintptr_t Reserve = errors::Error_Path_Reserve;

using Range = std::pair<std::uintptr_t, std::uintptr_t>;
std::vector<Range> committed;
std::vector<Range> floors_asked;  // (lowest, here) of each call
std::uintptr_t floor_answer = 0;

void Record_Commit(std::uintptr_t low, std::uintptr_t high) { committed.emplace_back(low, high); }

std::uintptr_t Answer_Floor(std::uintptr_t lowest, std::uintptr_t here) {
  floors_asked.emplace_back(lowest, here);
  return floor_answer;
}

class Stack_Guard_Test : public ::testing::Test {
 protected:
  void SetUp() override {
    committed.clear();
    floors_asked.clear();
    floor_answer = 0;
  }
  void TearDown() override { errors::Forget_Program_Stack(); }

  // A stack whose first stretch ends `stretches` stretches above here.
  static errors::Guarded_Stack Stack_Above_Here(std::uintptr_t stretches) {
    const std::uintptr_t here = errors::Current_Stack_Pointer();
    const std::uintptr_t first_stretch_end = (here + stretches * Stretch) / Stretch * Stretch;
    return {.lowest = first_stretch_end - 64 * Stretch,
            .top = first_stretch_end + Stretch,
            .reserve = Reserve,
            .commit = Record_Commit};
  }
};

TEST_F(Stack_Guard_Test, CommitsContiguousStretchesDownToTheStackPointer) {
  const errors::Guarded_Stack stack = Stack_Above_Here(3);
  errors::Set_Program_Stack(stack);
  const std::uintptr_t first_stretch_end = stack.top - Stretch;
  EXPECT_EQ(errors::Stack_Room_Limit, first_stretch_end);

  errors::Stack_Room_Reached();
  ASSERT_GE(committed.size(), 3u);
  std::uintptr_t expected_high = first_stretch_end;
  for (const auto& [low, high] : committed) {
    EXPECT_EQ(high, expected_high);
    EXPECT_EQ(high - low, Stretch);
    expected_high = low;
  }
  EXPECT_EQ(errors::Stack_Room_Limit, expected_high);
  EXPECT_LE(errors::Stack_Room_Limit, errors::Current_Stack_Pointer());
  EXPECT_GT(errors::Stack_Room_Limit + Stretch, errors::Current_Stack_Pointer());
}

TEST_F(Stack_Guard_Test, RaisesStorageErrorOnceOnlyTheReserveIsLeft) {
  const std::uintptr_t here = errors::Current_Stack_Pointer();
  // The reserve begins above the stack pointer: the stack is exhausted.
  errors::Set_Program_Stack({.lowest = here - Reserve / 2,
                             .top = here + 4 * Reserve,
                             .reserve = Reserve,
                             .commit = Record_Commit});
  const auto raised = testing_support::Raised_By([] { errors::Stack_Room_Reached(); });
  ASSERT_TRUE(raised);
  EXPECT_EQ(raised->kind, &errors::Storage_Error);
  EXPECT_EQ(raised->message, "EXCEPTION_STACK_OVERFLOW");
  ASSERT_FALSE(committed.empty());
  EXPECT_EQ(committed.back().first, here - Reserve / 2 + Reserve);  // down to the reserve
}

TEST_F(Stack_Guard_Test, WithNothingToDoAheadTheLimitIsTheReserve) {
  const std::uintptr_t lowest = 0x40000000;
  errors::Set_Program_Stack({.lowest = lowest, .top = lowest + (8u << 20), .reserve = Reserve});
  EXPECT_EQ(errors::Stack_Room_Limit, lowest + Reserve);
  // A stack no deeper than its first stretch and the reserve is checked
  // only at the reserve, whatever it could do ahead.
  errors::Set_Program_Stack({.lowest = lowest,
                             .top = lowest + Reserve + Stretch / 2,
                             .reserve = Reserve,
                             .commit = Record_Commit,
                             .memory_floor = Answer_Floor});
  EXPECT_EQ(errors::Stack_Room_Limit, lowest + Reserve);
}

// The memory floor is asked once, on the first deep call, with the stack
// as it then stands.
TEST_F(Stack_Guard_Test, AsksTheMemoryFloorOnceWhenTheRecursionFirstGoesDeep) {
  errors::Guarded_Stack stack = Stack_Above_Here(3);
  stack.memory_floor = Answer_Floor;
  errors::Set_Program_Stack(stack);
  errors::Stack_Room_Reached();
  errors::Stack_Room_Reached();
  ASSERT_EQ(floors_asked.size(), 1u);
  EXPECT_EQ(floors_asked[0].first, stack.lowest);
  EXPECT_LE(floors_asked[0].second, stack.top - Stretch);
  EXPECT_FALSE(committed.empty());  // a floor of 0 bounds nothing
}

// A floor above the stack's lowest address ends the stack there: the
// reserve moves up with it, and nothing below it is ever committed.
TEST_F(Stack_Guard_Test, AFloorAboveTheStacksEndMovesTheReserveUp) {
  const std::uintptr_t here = errors::Current_Stack_Pointer();
  const errors::Guarded_Stack stack{.lowest = here - 64 * Stretch,
                                    .top = here + 4 * Stretch,
                                    .reserve = Reserve,
                                    .commit = Record_Commit,
                                    .memory_floor = Answer_Floor};
  // The floor leaves room for the reserve below the stack pointer.
  floor_answer = here - 2 * Stretch;
  errors::Set_Program_Stack(stack);
  errors::Stack_Room_Reached();
  ASSERT_FALSE(committed.empty());
  for (const auto& [low, high] : committed) EXPECT_GE(low, floor_answer + Reserve);

  // A floor that leaves no room for the reserve: the stack is exhausted.
  SetUp();
  floor_answer = here;
  errors::Set_Program_Stack(stack);
  const auto raised = testing_support::Raised_By([] { errors::Stack_Room_Reached(); });
  ASSERT_TRUE(raised);
  EXPECT_EQ(raised->kind, &errors::Storage_Error);
  EXPECT_EQ(raised->message, "EXCEPTION_STACK_OVERFLOW");
  for (const auto& [low, high] : committed) EXPECT_GE(low, floor_answer);
}

}  // namespace
