// Three real servers in a chain on loopback, A (127.0.0.1) dialing B (127.0.0.2) and B dialing C
// (127.0.0.3), each on its own data root, with alice online on A, bob on B and carol on C before
// the links form. A links to B first, then B to C: both ends take bob in B's initial state, and
// A hears of C behind B when B announces it. Stopping B splits the network: A and C drop the
// users that came through B, and their operators read the delink notices of B and of the server
// behind it.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "linked/linked_chain.hpp"
#include "linked/linked_whois.hpp"

namespace korvane::end_to_end {
namespace linked_chain_departure_end_to_end {

using namespace test_helpers;

constexpr std::string_view kChainSecret = "chain-secret";
constexpr std::string_view kUserPassword = "user-pass";
constexpr auto kWait = std::chrono::seconds(60);

std::unique_ptr<LoopbackFrameConnection> log_in(LinkedServer& server, std::string_view nick) {
  auto client = std::make_unique<LoopbackFrameConnection>(server.ip, server.port());
  EXPECT_TRUE(client->send(2, client_login_payload(nick, kUserPassword)));
  const auto ack = client->next_matching([](const LoopbackFrame& f) { return f.type == 3; }, kWait);
  EXPECT_TRUE(ack) << nick << " on " << server.ip << ": " << server.process->err_text();
  return client;
}

class LinkedChainDepartureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // bob holds an account on both ends, so that whois of him once he is gone reads 605.
    const auto accounts = [](const db::MainDatabase& database) { store_account(database, "bob", kUserPassword, 1); };
    ASSERT_NO_FATAL_FAILURE(prepare_linked_chain(a, b, c, scratch.path(), kChainSecret, accounts, accounts));
  }

  // A with alice, then B with bob (A links to it), then C with carol (B links to it).
  void start_chain() {
    ASSERT_NO_FATAL_FAILURE(serve_linked_server(a));
    alice = log_in(a, "alice");
    ASSERT_NO_FATAL_FAILURE(serve_linked_server(b));
    bob = log_in(b, "bob");
    const auto logs = [this] { return all_errors(); };
    ASSERT_NO_FATAL_FAILURE(until_linked(b, a.ip, a, kWait, logs, [this] { alice = log_in(a, "alice"); }));
    ASSERT_NO_FATAL_FAILURE(serve_linked_server(c));
    carol = log_in(c, "carol");
    ASSERT_NO_FATAL_FAILURE(until_linked(c, b.ip, c, kWait, logs, [this] { carol = log_in(c, "carol"); }));
    // C behind B: A takes B's announcement of it once the link B-C is up.
    ASSERT_TRUE(linked_notice_heard(a, "Server 127.0.0.3 linked thru 127.0.0.2.", kWait)) << all_errors();
  }

  std::string all_errors() { return a.process->err_text() + b.process->err_text() + c.process->err_text(); }

  ScratchDir scratch;
  LinkedServer a = linked_server_at("127.0.0.1");
  LinkedServer b = linked_server_at("127.0.0.2");
  LinkedServer c = linked_server_at("127.0.0.3");
  std::unique_ptr<LoopbackFrameConnection> alice, bob, carol;
};

TEST_F(LinkedChainDepartureTest, StoppingTheMiddleServerDropsItsSideOfTheNetworkAndTellsTheOperators) {
  ASSERT_NO_FATAL_FAILURE(start_chain());
  ASSERT_TRUE(whois_until(*alice, "bob", 604, kWait)) << all_errors();
  ASSERT_TRUE(whois_until(*carol, "bob", 604, kWait)) << all_errors();

  stop_linked_server(b);
  EXPECT_TRUE(whois_until(*alice, "bob", 605, kWait)) << all_errors();
  EXPECT_TRUE(whois_until(*carol, "bob", 605, kWait)) << all_errors();
  // The server behind the neighbour is told first, then the neighbour.
  EXPECT_TRUE(linked_notice_heard(a, "Disconnected from 127.0.0.3 (was linked thru 127.0.0.2).", kWait))
      << all_errors();
  EXPECT_TRUE(linked_notice_heard(c, "Disconnected from 127.0.0.1 (was linked thru 127.0.0.2).", kWait))
      << all_errors();
  for (LinkedServer* side : {&a, &c}) {
    EXPECT_TRUE(linked_notice_heard(*side, "Disconnected from 127.0.0.2.", kWait)) << side->ip << all_errors();
  }
  for (LinkedServer* side : {&c, &a}) stop_linked_server(*side);
}

// The far end leaving is a removal notice to A: B tells it that C is gone, A takes C out of what
// it reaches through B and tells its operators, and the link A-B stays up.
TEST_F(LinkedChainDepartureTest, StoppingTheFarEndIsToldAcrossTheChainAndTheNearLinkStays) {
  ASSERT_NO_FATAL_FAILURE(start_chain());

  stop_linked_server(c);
  EXPECT_TRUE(linked_notice_heard(a, "Disconnected from 127.0.0.3 (was linked thru 127.0.0.2).", kWait))
      << all_errors();
  EXPECT_TRUE(whois_until(*alice, "bob", 604, kWait)) << "A and B are still linked\n" << all_errors();
  EXPECT_FALSE(a.process->err_text().contains("KORVANE_SERVER_LINK_ENDED")) << a.process->err_text();
  for (LinkedServer* side : {&b, &a}) stop_linked_server(*side);
}

}  // namespace linked_chain_departure_end_to_end
}  // namespace korvane::end_to_end
