// The TLS handshakes of the administration listener: 32 at once in all, 4 from one address (IPv6
// by its /64), each permit given back when its handshake ends.

#include "admin/listener/lifecycle/handshake_gate.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane::admin_lifecycle {
namespace {

bans::IpAddress address(const std::string& text) { return *bans::parse_ip_address(text); }

TEST(HandshakeGate, OneAddressHoldsItsShareAndTheRestGoToOthers) {
  auto gate = std::make_shared<HandshakeGate>();
  std::vector<HandshakeGate::Permit> held;
  for (std::size_t i = 0; i < kHandshakesPerAddress; ++i) {
    auto permit = gate->try_acquire(address("198.51.100.1"));
    ASSERT_TRUE(permit) << i;
    held.push_back(std::move(*permit));
  }
  struct Case {
    const char* peer;
    bool admitted;
  };
  const Case cases[] = {
      {"198.51.100.1", false},
      {"::ffff:198.51.100.1", false},  // the same host, mapped
      {"198.51.100.2", true},
  };
  for (const auto& c : cases) EXPECT_EQ(gate->try_acquire(address(c.peer)).has_value(), c.admitted) << c.peer;
  held.pop_back();
  EXPECT_TRUE(gate->try_acquire(address("198.51.100.1")));
}

TEST(HandshakeGate, ThirtyTwoInAllAndEachPermitGivenBack) {
  auto gate = std::make_shared<HandshakeGate>();
  std::vector<HandshakeGate::Permit> held;
  for (int host = 0; gate->in_progress() < kHandshakesAtOnce; ++host) {
    for (std::size_t i = 0; i < kHandshakesPerAddress && gate->in_progress() < kHandshakesAtOnce; ++i) {
      auto permit = gate->try_acquire(address("2001:db8:0:" + std::to_string(host) + "::" + std::to_string(i + 1)));
      ASSERT_TRUE(permit);
      held.push_back(std::move(*permit));
    }
  }
  EXPECT_FALSE(gate->try_acquire(address("203.0.113.9")));
  held.clear();
  EXPECT_EQ(gate->in_progress(), 0u);
  EXPECT_TRUE(gate->try_acquire(address("203.0.113.9")));
}

}  // namespace
}  // namespace korvane::admin_lifecycle
