#include "remote_user_directory/lock_rank.hpp"

#include <cstdio>
#include <cstdlib>

namespace korvane::remote_user_directory {

namespace {
thread_local LockRank held = LockRank{0};
}  // namespace

RankGuard::RankGuard(LockRank rank) : rank_(rank), previous_(held) {
#ifndef NDEBUG
  if (static_cast<std::uint8_t>(rank) <= static_cast<std::uint8_t>(held)) {
    std::fprintf(stderr, "lock order violated: rank %u taken while holding rank %u\n",
                 static_cast<unsigned>(rank), static_cast<unsigned>(held));
    std::abort();
  }
#endif
  held = rank;
}

RankGuard::~RankGuard() { held = previous_; }

std::uint8_t highest_held_rank() { return static_cast<std::uint8_t>(held); }

}  // namespace korvane::remote_user_directory
