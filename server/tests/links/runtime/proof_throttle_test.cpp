// The closing of an address whose link proofs keep failing: five failures within ten minutes
// close its hellos for ten minutes (the fifth says so), older failures do not count, the records
// stay bounded, held hellos are told at most once a minute with the count held back, and the
// closed addresses tell the hosts they held back.

#include "links/runtime/proof_throttle.hpp"

#include <gtest/gtest.h>

namespace korvane::server_link {
namespace {

using Admission = ProofThrottle::HelloAdmission;
using Gate = ProofThrottle::HelloGate;
const Admission kOpen{};
const Admission kHeld{Gate::closed, 0};
Admission told(std::uint64_t held_back) { return Admission{Gate::closed_told, held_back}; }

TEST(ProofThrottleFailures, FiveFailuresInTenMinutesCloseTheAddressForTenMinutes) {
  ProofThrottle guard;
  const auto start = ProofThrottle::Clock::now();
  for (int i = 0; i < 4; ++i) guard.record_failure("192.0.2.1", "peer.example", start + std::chrono::minutes(i));
  EXPECT_EQ(guard.admit_hello("192.0.2.1", "peer.example", start + std::chrono::minutes(4)), kOpen);
  EXPECT_TRUE(guard.record_failure("192.0.2.1", "peer.example", start + std::chrono::minutes(9)));
  const auto closed_at = start + std::chrono::minutes(9);
  // A failure during the hold neither counts nor starts it again.
  EXPECT_FALSE(guard.record_failure("192.0.2.1", "peer.example", closed_at));
  EXPECT_EQ(guard.admit_hello("192.0.2.1", "peer.example", closed_at), told(0));
  EXPECT_EQ(guard.admit_hello("192.0.2.2", "peer.example", closed_at), kOpen);
  EXPECT_EQ(guard.admit_hello("192.0.2.1", "peer.example", closed_at + kProofThrottleTime), kOpen);
}

TEST(ProofThrottleFailures, FailuresOlderThanTheWindowDoNotCount) {
  ProofThrottle guard;
  const auto start = ProofThrottle::Clock::now();
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(guard.record_failure("192.0.2.1", "peer.example", start));
  EXPECT_FALSE(guard.record_failure("192.0.2.1", "peer.example", start + kFailedProofWindow));
  EXPECT_EQ(guard.admit_hello("192.0.2.1", "peer.example", start + kFailedProofWindow), kOpen);
}

// Of a burst of held hellos one is told; within the minute after it the others are only counted,
// and the first one after that minute is told with their count; each address on its own.
TEST(ProofThrottleFailures, HeldHellosAreToldAtMostOnceAMinuteWithTheCountHeldBack) {
  ProofThrottle guard;
  const auto start = ProofThrottle::Clock::now();
  for (const char* address : {"192.0.2.1", "192.0.2.2"}) {
    for (int i = 0; i < 5; ++i) guard.record_failure(address, "peer.example", start);
  }
  EXPECT_EQ(guard.admit_hello("192.0.2.1", "peer.example", start), told(0));
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(guard.admit_hello("192.0.2.1", "peer.example", start + std::chrono::seconds(i * 8)), kHeld);
  }
  EXPECT_EQ(guard.admit_hello("192.0.2.2", "peer.example", start + std::chrono::seconds(30)), told(0));
  const auto minute = start + kHeldHelloNoticeInterval;
  EXPECT_EQ(guard.admit_hello("192.0.2.1", "peer.example", minute), told(7));
  EXPECT_EQ(guard.admit_hello("192.0.2.1", "peer.example", minute), kHeld);
  EXPECT_EQ(guard.admit_hello("192.0.2.2", "peer.example", minute), kHeld);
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
  EXPECT_EQ(guard.admit_hello(last, "peer.example", start), told(0));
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
  EXPECT_EQ(guard.admit_hello("127.0.0.1", "beta.example", later), told(0));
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
