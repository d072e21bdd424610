#include "links/sessions/admission/proof_guard.hpp"

#include <set>

#include <gtest/gtest.h>

namespace korvane::server_link {
namespace proof_guard_tests {

using Gate = ProofGuard::HelloGate;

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

TEST(ProofGuardFailures, FiveFailuresInTenMinutesCloseTheAddressForTenMinutes) {
  ProofGuard guard;
  const auto start = ProofGuard::Clock::now();
  for (int i = 0; i < 4; ++i) guard.record_failure("192.0.2.1", start + std::chrono::minutes(i));
  EXPECT_EQ(guard.admit_hello("192.0.2.1", start + std::chrono::minutes(4)), Gate::open);
  guard.record_failure("192.0.2.1", start + std::chrono::minutes(9));
  const auto closed_at = start + std::chrono::minutes(9);
  EXPECT_EQ(guard.admit_hello("192.0.2.1", closed_at), Gate::closed_first);
  EXPECT_EQ(guard.admit_hello("192.0.2.1", closed_at + std::chrono::minutes(1)), Gate::closed);
  EXPECT_EQ(guard.admit_hello("192.0.2.2", closed_at), Gate::open);
  EXPECT_EQ(guard.admit_hello("192.0.2.1", closed_at + kProofThrottleTime), Gate::open);
}

TEST(ProofGuardFailures, FailuresOlderThanTheWindowDoNotCount) {
  ProofGuard guard;
  const auto start = ProofGuard::Clock::now();
  for (int i = 0; i < 4; ++i) guard.record_failure("192.0.2.1", start);
  guard.record_failure("192.0.2.1", start + kFailedProofWindow);
  EXPECT_EQ(guard.admit_hello("192.0.2.1", start + kFailedProofWindow), Gate::open);
}

TEST(ProofGuardFailures, TheAddressRecordsStayBounded) {
  ProofGuard guard;
  const auto start = ProofGuard::Clock::now();
  for (std::size_t i = 0; i < kProofAddressLimit + 100; ++i) guard.record_failure(std::to_string(i), start);
  // The newest addresses are still followed: five more failures close one of them.
  const std::string last = std::to_string(kProofAddressLimit + 99);
  for (int i = 0; i < 4; ++i) guard.record_failure(last, start);
  EXPECT_EQ(guard.admit_hello(last, start), Gate::closed_first);
}

}  // namespace proof_guard_tests
}  // namespace korvane::server_link
