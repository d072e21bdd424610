#include "links/sessions/admission/proof_guard.hpp"

#include <set>

#include <gtest/gtest.h>

namespace korvane::server_link {
namespace proof_guard_tests {

TEST(ProofGuardChallenges, EachValueComesOnceACycleAndTheCyclesDiffer) {
  ProofGuard guard;
  std::vector<std::uint16_t> first;
  std::set<std::uint16_t> seen;
  for (std::uint32_t i = 0; i < kChallengeValues; ++i) {
    const auto value = guard.next_challenge("[a]:1");
    ASSERT_TRUE(value);
    ASSERT_NE(*value, 65535);
    ASSERT_TRUE(seen.insert(*value).second) << *value;
    first.push_back(*value);
  }
  // The next cycle is shuffled anew, and another name has a cycle of its own.
  std::vector<std::uint16_t> second;
  for (int i = 0; i < 64; ++i) second.push_back(*guard.next_challenge("[a]:1"));
  EXPECT_NE(second, std::vector<std::uint16_t>(first.begin(), first.begin() + 64));
  EXPECT_TRUE(guard.next_challenge("[b]:1"));
}

TEST(ProofGuardChallenges, AFailingRandomSourceGivesNone) {
  ProofGuard guard([](std::span<unsigned char>) { return false; });
  EXPECT_FALSE(guard.next_challenge("[a]:1"));
}

}  // namespace proof_guard_tests
}  // namespace korvane::server_link
