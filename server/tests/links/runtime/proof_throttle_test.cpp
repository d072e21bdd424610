// The closing of an address whose link proofs keep failing: five failures within ten minutes
// close its hellos for ten minutes, older failures do not count, the records stay bounded, and the
// closed addresses tell the hosts they held back.

#include "links/runtime/proof_throttle.hpp"

#include <gtest/gtest.h>

namespace korvane::server_link {
namespace {

using Gate = ProofThrottle::HelloGate;

TEST(ProofThrottleFailures, FiveFailuresInTenMinutesCloseTheAddressForTenMinutes) {
  ProofThrottle guard;
  const auto start = ProofThrottle::Clock::now();
  for (int i = 0; i < 4; ++i) guard.record_failure("192.0.2.1", "peer.example", start + std::chrono::minutes(i));
  EXPECT_EQ(guard.admit_hello("192.0.2.1", "peer.example", start + std::chrono::minutes(4)), Gate::open);
  guard.record_failure("192.0.2.1", "peer.example", start + std::chrono::minutes(9));
  const auto closed_at = start + std::chrono::minutes(9);
  EXPECT_EQ(guard.admit_hello("192.0.2.1", "peer.example", closed_at), Gate::closed_first);
  EXPECT_EQ(guard.admit_hello("192.0.2.1", "peer.example", closed_at + std::chrono::minutes(1)), Gate::closed);
  EXPECT_EQ(guard.admit_hello("192.0.2.2", "peer.example", closed_at), Gate::open);
  EXPECT_EQ(guard.admit_hello("192.0.2.1", "peer.example", closed_at + kProofThrottleTime), Gate::open);
}

TEST(ProofThrottleFailures, FailuresOlderThanTheWindowDoNotCount) {
  ProofThrottle guard;
  const auto start = ProofThrottle::Clock::now();
  for (int i = 0; i < 4; ++i) guard.record_failure("192.0.2.1", "peer.example", start);
  guard.record_failure("192.0.2.1", "peer.example", start + kFailedProofWindow);
  EXPECT_EQ(guard.admit_hello("192.0.2.1", "peer.example", start + kFailedProofWindow), Gate::open);
}

TEST(ProofThrottleFailures, TheAddressRecordsStayBounded) {
  ProofThrottle guard;
  const auto start = ProofThrottle::Clock::now();
  for (std::size_t i = 0; i < kProofAddressLimit + 100; ++i) {
    guard.record_failure(std::to_string(i), "peer.example", start);
  }
  // The newest addresses are still followed: five more failures close one of them.
  const std::string last = std::to_string(kProofAddressLimit + 99);
  for (int i = 0; i < 4; ++i) guard.record_failure(last, "peer.example", start);
  EXPECT_EQ(guard.admit_hello(last, "peer.example", start), Gate::closed_first);
}

TEST(ProofThrottleFailures, AClosedAddressTellsItsEndAndTheHostsItHeldBack) {
  ProofThrottle guard;
  const auto start = ProofThrottle::Clock::now();
  // A failure of an earlier window is forgotten with it.
  guard.record_failure("127.0.0.1", "stale.example", start);
  const auto later = start + kFailedProofWindow;
  for (int i = 0; i < 4; ++i) guard.record_failure("127.0.0.1", "Gamma.Example", later);
  guard.record_failure("192.0.2.1", "other.example", later);
  EXPECT_TRUE(guard.closed_addresses(later).empty());
  guard.record_failure("127.0.0.1", "gamma.example", later);
  // A hello from the closed address, of another host, is closed and that host remembered.
  EXPECT_EQ(guard.admit_hello("127.0.0.1", "beta.example", later), Gate::closed_first);
  const std::vector<ProofThrottle::ClosedAddress> expected{
      {"127.0.0.1", later + kProofThrottleTime, {"beta.example", "gamma.example"}}};
  EXPECT_EQ(guard.closed_addresses(later + std::chrono::minutes(1)), expected);
  EXPECT_TRUE(guard.closed_addresses(later + kProofThrottleTime).empty());
  // The next window starts without the hosts of the last one.
  const auto reopened = later + kProofThrottleTime;
  for (int i = 0; i < 5; ++i) guard.record_failure("127.0.0.1", "delta.example", reopened);
  const std::vector<ProofThrottle::ClosedAddress> next{
      {"127.0.0.1", reopened + kProofThrottleTime, {"delta.example"}}};
  EXPECT_EQ(guard.closed_addresses(reopened), next);
}

}  // namespace
}  // namespace korvane::server_link
