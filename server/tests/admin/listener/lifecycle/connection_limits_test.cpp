// The connection bounds of one serve instance: 256 in all, 32 per address other than loopback
// (IPv6 by /64), 32 kept for loopback, each slot given back when its connection ends, and a
// waiting connection of the busiest address (or else of the newcomer's own) given up for a
// newcomer when none is left.

#include "admin/listener/lifecycle/connection_limits.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <string>
#include <vector>

namespace korvane::admin_lifecycle {
namespace {

bans::IpAddress address(const char* text) { return *bans::parse_ip_address(text); }

TEST(AdminConnectionLimits, PerAddressAndPerListener) {
  auto limits = std::make_shared<AdminConnectionLimits>();
  std::vector<AdminConnectionLimits::Slot> held;
  for (std::size_t i = 0; i < kConnectionsPerAddress; ++i) {
    auto slot = limits->admit(address("192.168.1.9"));
    ASSERT_TRUE(slot) << i;
    slot->mark()->set_waiting(false);  // being served: never given up for a newcomer
    held.push_back(std::move(*slot));
  }
  EXPECT_FALSE(limits->admit(address("192.168.1.9")));
  EXPECT_TRUE(limits->admit(address("192.168.1.10")));  // given back at once
  held.pop_back();
  EXPECT_TRUE(limits->admit(address("192.168.1.9")));

  // Loopback is not bounded per address, only by the listener's total.
  while (limits->open_count() < kConnectionsPerListener) {
    auto slot = limits->admit(address("127.0.0.1"));
    ASSERT_TRUE(slot);
    slot->mark()->set_waiting(false);
    held.push_back(std::move(*slot));
  }
  EXPECT_FALSE(limits->admit(address("127.0.0.1")));
  EXPECT_FALSE(limits->admit(address("10.0.0.1")));  // a loopback connection is never given up for it
  held.clear();
  EXPECT_EQ(limits->open_count(), 0u);
  EXPECT_TRUE(limits->admit(address("10.0.0.1")));
}

TEST(AdminConnectionLimits, AddressesAreCountedByHostAndIpv6ByItsSlash64) {
  struct Case {
    const char* first;
    const char* second;
    bool same;
  };
  const Case cases[] = {
      {"2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:ffff", true},
      {"2001:db8:1:2::1", "2001:db8:1:3::1", false},
      {"::ffff:192.0.2.7", "192.0.2.7", true},
      {"192.0.2.7", "192.0.2.8", false},
  };
  for (const auto& c : cases) {
    auto limits = std::make_shared<AdminConnectionLimits>();
    std::vector<AdminConnectionLimits::Slot> held;
    for (std::size_t i = 0; i < kConnectionsPerAddress; ++i) {
      held.push_back(std::move(*limits->admit(address(c.first))));
      held.back().mark()->set_waiting(false);  // being served: none gives way to the second
    }
    EXPECT_EQ(limits->admit(address(c.second)).has_value(), !c.same) << c.first << " " << c.second;
  }
}

TEST(AdminConnectionLimits, ConnectionsFromElsewhereLeaveTheLoopbackShare) {
  auto limits = std::make_shared<AdminConnectionLimits>();
  std::vector<AdminConnectionLimits::Slot> held;
  // Seven addresses with 32 each fill the share of connections from elsewhere; they are served
  // (not waiting), so none is given up.
  for (int host = 1; host <= 7; ++host) {
    for (std::size_t i = 0; i < kConnectionsPerAddress; ++i) {
      auto slot = limits->admit(address(("198.51.100." + std::to_string(host)).c_str()));
      ASSERT_TRUE(slot);
      slot->mark()->set_waiting(false);
      held.push_back(std::move(*slot));
    }
  }
  EXPECT_EQ(limits->open_count(), kConnectionsPerListener - kLoopbackReservedConnections);
  EXPECT_FALSE(limits->admit(address("198.51.100.8")));
  for (std::size_t i = 0; i < kLoopbackReservedConnections; ++i) {
    auto slot = limits->admit(address("::1"));
    ASSERT_TRUE(slot) << i;
    slot->mark()->set_waiting(false);
    held.push_back(std::move(*slot));
  }
  EXPECT_FALSE(limits->admit(address("127.0.0.1")));
}

TEST(AdminConnectionLimits, AWaitingConnectionOfTheBusiestAddressIsGivenUpForANewcomer) {
  auto limits = std::make_shared<AdminConnectionLimits>(8, 32, 0);
  std::list<AdminConnectionLimits::Slot> held;
  int closed = 0;
  // 127.0.0.2 holds five waiting connections, 127.0.0.3 three, one of them being served.
  for (int i = 0; i < 8; ++i) {
    auto slot = limits->admit(address(i < 5 ? "127.0.0.2" : "127.0.0.3"));
    ASSERT_TRUE(slot);
    slot->mark()->set_closer([&closed] { ++closed; });
    held.push_back(std::move(*slot));
  }
  std::next(held.begin(), 5)->mark()->set_waiting(false);
  // A newcomer from an address with none takes the oldest waiting slot of 127.0.0.2.
  auto newcomer = limits->admit(address("127.0.0.1"));
  ASSERT_TRUE(newcomer);
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(limits->open_count(), 8u);
  auto second = limits->admit(address("127.0.0.1"));  // 127.0.0.2 now holds 4, 127.0.0.1 holds 1
  ASSERT_TRUE(second);
  EXPECT_EQ(closed, 2);
  // Nobody holds two more than 127.0.0.3 (three, the first served): its newcomer takes the slot
  // of its own oldest waiting connection, the second of its three.
  auto third = limits->admit(address("127.0.0.3"));
  ASSERT_TRUE(third);
  EXPECT_EQ(closed, 3);
  // A slot given up and then closed by its connection is not given back twice.
  held.erase(std::next(held.begin(), 6));
  held.pop_front();
  held.pop_front();
  EXPECT_EQ(limits->open_count(), 8u);
  held.clear();
  newcomer.reset();
  second.reset();
  third.reset();
  EXPECT_EQ(limits->open_count(), 0u);
}

// Half-sent requests renewed from one address fill the listener: each newer connection from that
// address takes the slot of its oldest one still waiting for its request, never one being served,
// and an address at its own share does the same.
TEST(AdminConnectionLimits, AFloodFromOneAddressGivesWayToEachNewerConnectionFromIt) {
  struct Case {
    const char* flooder;
    std::size_t total;
    std::size_t per_address;
  };
  const Case cases[] = {
      {"127.0.0.1", 16, 32},   // loopback: the listener's total is the bound
      {"192.0.2.7", 64, 8},    // elsewhere: the address's own share is the bound
  };
  for (const auto& c : cases) {
    auto limits = std::make_shared<AdminConnectionLimits>(c.total, c.per_address, 0);
    const std::size_t bound = std::min(c.total, c.per_address);
    std::list<AdminConnectionLimits::Slot> held;
    std::vector<int> closed;
    for (std::size_t i = 0; i < bound; ++i) {
      auto slot = limits->admit(address(c.flooder));
      ASSERT_TRUE(slot) << c.flooder << " " << i;
      slot->mark()->set_closer([&closed, i] { closed.push_back(static_cast<int>(i)); });
      held.push_back(std::move(*slot));
    }
    held.front().mark()->set_waiting(false);  // the oldest is being served
    for (std::size_t i = 0; i < 3; ++i) {
      auto slot = limits->admit(address(c.flooder));
      ASSERT_TRUE(slot) << c.flooder << " newcomer " << i;
      held.push_back(std::move(*slot));
    }
    EXPECT_EQ(closed, (std::vector<int>{1, 2, 3})) << c.flooder;
    EXPECT_EQ(limits->open_count(), bound) << c.flooder;
    for (auto& slot : held) slot.mark()->set_waiting(false);
    EXPECT_FALSE(limits->admit(address(c.flooder))) << c.flooder;  // all served: nothing gives way
  }
}

}  // namespace
}  // namespace korvane::admin_lifecycle

namespace korvane::admin_lifecycle {
namespace {

// Live streams hold a share of their own: a stream beyond its address's share closes that
// address's oldest stream, one beyond the share of all closes the oldest of the address holding
// the most, and a stream that ends or whose connection ends gives its place back.
TEST(AdminConnectionLimits, LiveStreamsHoldABoundedShareAndTheOldestGivesWay) {
  auto limits = std::make_shared<AdminConnectionLimits>(256, 256, 0, 8, 3);
  std::list<AdminConnectionLimits::Slot> held;
  std::vector<std::string> closed;
  const auto open_stream = [&](const std::string& from, int n) {
    auto slot = limits->admit(address(from.c_str()));
    ASSERT_TRUE(slot);
    slot->mark()->set_waiting(false);
    slot->mark()->set_closer([&closed, name = from + "#" + std::to_string(n)] { closed.push_back(name); });
    slot->mark()->begin_stream();
    held.push_back(std::move(*slot));
  };
  for (int i = 0; i < 3; ++i) open_stream("127.0.0.1", i);
  EXPECT_TRUE(closed.empty());
  open_stream("127.0.0.1", 3);  // past its address's share
  EXPECT_EQ(closed, (std::vector<std::string>{"127.0.0.1#0"}));
  EXPECT_EQ(limits->stream_count(), 3u);
  EXPECT_EQ(limits->open_count(), 3u);  // the stream closed gave its connection's slot back too
  for (int i = 0; i < 3; ++i) open_stream("127.0.0.2", i);
  open_stream("127.0.0.3", 0);
  open_stream("127.0.0.3", 1);
  EXPECT_EQ(limits->stream_count(), 8u);
  open_stream("127.0.0.4", 0);  // past the share of all: the oldest of the first busiest address
  EXPECT_EQ(closed, (std::vector<std::string>{"127.0.0.1#0", "127.0.0.1#1"}));
  EXPECT_EQ(limits->stream_count(), 8u);
  EXPECT_EQ(limits->open_count(), 8u);
  // A stream that ended gives its place back, and so does a connection that ended.
  held.back().mark()->end_stream();
  EXPECT_EQ(limits->stream_count(), 7u);
  held.pop_front();  // 127.0.0.1#0, already uncounted when it was closed
  held.pop_back();
  EXPECT_EQ(limits->stream_count(), 7u);
  held.clear();
  EXPECT_EQ(limits->stream_count(), 0u);
  EXPECT_EQ(limits->open_count(), 0u);
}

// Streams that fill every slot of the listener still leave room for requests: each one given up
// for a newer stream frees its slot before the newcomer is counted, not when its connection ends.
TEST(AdminConnectionLimits, AStreamGivenUpFreesItsSlotForTheNextConnection) {
  auto limits = std::make_shared<AdminConnectionLimits>(4, 4, 0, 2, 2);
  std::vector<AdminConnectionLimits::Slot> held;
  int closes = 0;
  for (int i = 0; i < 8; ++i) {
    auto slot = limits->admit(address("127.0.0.1"));
    ASSERT_TRUE(slot) << "stream " << i;
    slot->mark()->set_waiting(false);
    slot->mark()->set_closer([&closes] { ++closes; });
    slot->mark()->begin_stream();
    held.push_back(std::move(*slot));  // its connection goes on until the test ends
  }
  EXPECT_EQ(closes, 6);
  EXPECT_EQ(limits->stream_count(), 2u);
  EXPECT_EQ(limits->open_count(), 2u);
  auto request = limits->admit(address("127.0.0.1"));
  EXPECT_TRUE(request);
}

}  // namespace
}  // namespace korvane::admin_lifecycle
