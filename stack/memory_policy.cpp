#include "stack/memory_policy.h"

#include <algorithm>

namespace stack {

void Memory_Policy::Start(bool asks) {
  *this = Memory_Policy(sizes_);
  asks_ = asks;
}

void Memory_Policy::Take(const Memory_Answer& answer, std::uint64_t depth, std::uint64_t grown) {
  first_ask_ = false;
  grown_since_bytes_ += grown;
  switch (answer.kind) {
    case Memory_Answer::No_Limit:
      last_ = Told::No_Limit;
      asks_ = false;
      has_bound_ = false;
      huge_pages_ = true;
      return;
    case Memory_Answer::Bytes:
      last_ = Told::Bytes;
      partial_ = answer.partial;
      Count_Sharers(answer.bytes);
      has_bound_ = true;
      bound_depth_ = depth + std::min(answer.bytes, UINT64_MAX - depth);
      return;
    case Memory_Answer::Cannot_Know:
      last_ = Told::Cannot_Know;
      covered_once_ = false;
      huge_pages_ = false;
      return;
  }
}

// What the memory left fell by since the last reading of bytes, beyond this
// process's own growth, counted in steps of that growth.
void Memory_Policy::Count_Sharers(std::uint64_t bytes) {
  const std::uint64_t own = grown_since_bytes_;
  if (has_last_bytes_ && own > 0) {
    const std::uint64_t expected = last_bytes_ - std::min(last_bytes_, own);
    const std::uint64_t count = expected > bytes ? 1 + (expected - bytes) / own : 1;
    sharers_ = std::max(count, std::max<std::uint64_t>(1, sharers_ / 2));
    borne_out_ = std::min(count, last_count_);
    last_count_ = count;
  }
  has_last_bytes_ = true;
  last_bytes_ = bytes;
  grown_since_bytes_ = 0;
}

std::uint64_t Memory_Policy::Share(std::uint64_t usable, std::uint64_t sharers) const {
  const std::uint64_t divisor =
      std::max<std::uint64_t>(sizes_.share_divisor, 2 * std::min(sharers, UINT64_MAX / 4));
  return usable / divisor;
}

// Huge pages take a fraction of the page-table work of small ones, but
// commit memory that the recursion may never reach: they back the stack
// only where two whole readings in a row (the second shows who else fills
// the group) back all of the stack left with this process's share.
void Memory_Policy::Note_Coverage(bool covers) {
  if (covers && covered_once_) {
    asks_ = false;
    covered_ = true;
    huge_pages_ = true;
    return;
  }
  covered_once_ = covers;
  huge_pages_ = false;
}

Memory_Policy::Step Memory_Policy::Next_Step(std::uint64_t depth, std::uint64_t left) {
  if (last_ == Told::No_Limit || !has_bound_) return {Step::Unbounded};
  const std::uint64_t backed = bound_depth_ > depth ? bound_depth_ - depth : 0;
  const std::uint64_t usable = backed > sizes_.reserve ? backed - sizes_.reserve : 0;
  std::uint64_t step = Share(usable, sharers_);
  if (step < sizes_.smallest_step) {
    if (Share(usable, borne_out_) < sizes_.smallest_step) {
      covered_once_ = false;
      huge_pages_ = false;
      return {Step::Exhausted};
    }
    step = sizes_.smallest_step;
  }
  if (last_ == Told::Bytes && asks_) Note_Coverage(!partial_ && step >= left);
  return {Step::Bounded, static_cast<std::size_t>(std::min<std::uint64_t>(step, SIZE_MAX))};
}

}  // namespace stack
