// How far a deep recursion may take the stack, by what the memory that the
// process may still take says: the stack guard's rules in bytes alone. The
// guard (stack_guard.h) keeps the stack's addresses and orientation, asks
// the memory when this says so, and tells this each answer with how deep
// the stack was then; this tells it how far the next step may go, whether
// to commit it ahead, and whether huge pages may back it.
//
// The rules, each erring toward less where in doubt:
//   - A reading of bytes bounds the stack at the depth where it was made
//     plus those bytes, until the next reading. An answer that cannot be
//     known leaves that bound standing (the stack has only taken from it
//     since), commits nothing ahead and lets no huge page back the stack;
//     before any bound, the stack grows only as the recursion reaches it.
//   - Each step takes at most a share of what the bound still backs beyond
//     the error path's reserve: a Memory_Share_Divisor-th, or less where
//     other processes are seen filling the group. Those are counted from
//     how much more the memory left fell between two readings than this
//     process's own growth. The count rises at once and halves at each
//     reading that shows less, so one neighbour's single jump does not
//     shrink every later step.
//   - The stack is exhausted only where the memory left cannot back the
//     smallest step by the count that two readings in a row bear out: a
//     jump seen once makes the steps small, not the stack short.
//   - The asking stops only where nothing limits the stack (a reading of a
//     group found afresh), or two whole readings in a row back all of the
//     stack left with this process's share; only then may huge pages back
//     it, and the stack go back lazily once the recursion returns.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stack/memory_answer.h"

namespace stack {

class Memory_Policy {
 public:
  struct Sizes {
    std::size_t reserve = 0;        // kept at the stack's far end for the error path
    std::size_t smallest_step = 0;  // no step is smaller: a page of the largest size
    std::size_t share_divisor = 1;  // the least that each step divides what is left by
  };

  // What the next step may do.
  struct Step {
    enum Kind {
      Unbounded,  // as far as the stack allows: nothing read bounds it
      Bounded,    // at most `bytes` deeper than the stack pointer
      Exhausted,  // the memory cannot back even the smallest step
    };
    Kind kind = Unbounded;
    std::size_t bytes = 0;
  };

  explicit constexpr Memory_Policy(const Sizes& sizes) : sizes_(sizes) {}

  // A recursion starts: nothing read yet. `asks`: whether there is a
  // memory to ask at all.
  void Start(bool asks);

  // Whether the memory is to be asked before the next step, and whether that
  // ask is the recursion's first (the group is then looked for afresh).
  bool Asks() const { return asks_; }
  bool First_Ask() const { return first_ask_; }

  // Takes an answer read with the stack `depth` bytes deep; `grown` is how
  // much deeper this process's stack reaches, committed or touched, than
  // at the last answer.
  void Take(const Memory_Answer& answer, std::uint64_t depth, std::uint64_t grown);

  // The next step for a stack `depth` bytes deep, with `left` bytes of it
  // still to go to its far end (the reserve among them).
  Step Next_Step(std::uint64_t depth, std::uint64_t left);

  // Whether the stack is committed ahead of the recursion: where the last
  // answer told something, not where it could not be known.
  bool Commits_Ahead() const { return last_ == Told::Bytes || last_ == Told::No_Limit; }
  // Whether the last answer bounds the stack: the error path's frames are
  // then committed with each step.
  bool Bounds() const { return last_ == Told::Bytes; }
  // Whether the stack goes back lazily once the recursion returns: where
  // nothing limits it, or two whole readings in a row backed all of it with
  // room for seven more such stacks beside it. The group counts pages given
  // back lazily as in use, but the kernel takes them first when it needs
  // memory, without killing; the next deep recursion uses them again
  // without committing them anew.
  bool Gives_Back_Lazily() const { return last_ == Told::No_Limit || covered_; }
  bool Huge_Pages() const { return huge_pages_; }

  // The processes seen filling the group, this one among them (tests).
  std::uint64_t Sharers() const { return sharers_; }

 private:
  enum class Told { Nothing, Bytes, No_Limit, Cannot_Know };

  void Count_Sharers(std::uint64_t bytes);
  std::uint64_t Share(std::uint64_t usable, std::uint64_t sharers) const;
  void Note_Coverage(bool covers);

  Sizes sizes_;
  bool asks_ = false;
  bool first_ask_ = true;
  Told last_ = Told::Nothing;
  bool partial_ = false;  // the last reading of bytes left a group unread
  // The depth down to which the last reading of bytes backs the stack.
  bool has_bound_ = false;
  std::uint64_t bound_depth_ = 0;
  // The last reading of bytes, and this process's growth since.
  bool has_last_bytes_ = false;
  std::uint64_t last_bytes_ = 0;
  std::uint64_t grown_since_bytes_ = 0;
  // The processes seen filling the group: at most, and borne out by the
  // last two readings.
  std::uint64_t sharers_ = 1;
  std::uint64_t last_count_ = 1;
  std::uint64_t borne_out_ = 1;
  bool covered_once_ = false;
  bool covered_ = false;  // two whole readings in a row backed all of the stack
  bool huge_pages_ = false;
};

}  // namespace stack
