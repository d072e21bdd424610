// Three real servers in a chain on loopback, A (127.0.0.1) dialing B (127.0.0.2) and B dialing C
// (127.0.0.3), each on its own data root, with a linked server played by the test at each end: S1
// linked to A, S2 to C. A broadcast S1 sends crosses A, B and C hop by hop and reaches S2 as it
// was sent; the same origin claimed by S2, which C reaches through B, is dropped by C with its
// line. Each server keeps the registered accounts of the server that dials it: B's operator,
// whose account A does not hold, goes on unregistered once A's lists are B's, and the chain still
// forms onward. C's operator has an account on A and B as well, so that it reads C's notices
// whichever lists C keeps. A user online on A before the links form is known on C, two hops
// away, through B's state, and leaves C when A stops.

#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "linked/linked_chain.hpp"
#include "linked/linked_whois.hpp"
#include "linked/scripted_link_dialer.hpp"

namespace korvane::end_to_end {
namespace linked_chain_end_to_end {

using namespace test_helpers;

constexpr std::string_view kChainSecret = "chain-secret";
constexpr std::string_view kEndSecret = "end-secret";
constexpr std::int32_t kS1LinkId = 24242;
constexpr std::int32_t kS2LinkId = 25252;
constexpr std::uint16_t kS1Port = 7001;
constexpr std::uint16_t kS2Port = 7002;
constexpr auto kWait = std::chrono::seconds(60);

class LinkedChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto scripted = [](const char* host, std::uint16_t port) {
      return [=](const db::MainDatabase& database) {
        add_password_link_row(database,
                              {.host = host, .port = port, .password = "unused", .remote_password = kEndSecret});
      };
    };
    ASSERT_NO_FATAL_FAILURE(prepare_linked_chain(a, b, c, scratch.path(), kChainSecret, scripted("s1.example", kS1Port),
                                                 scripted("s2.example", kS2Port)));
  }

  ScratchDir scratch;
  LinkedServer a = linked_server_at("127.0.0.1");
  LinkedServer b = linked_server_at("127.0.0.2");
  LinkedServer c = linked_server_at("127.0.0.3");
};

TEST_F(LinkedChainTest, ABroadcastCrossesTheChainHopByHopAndAClaimedOriginOffItsRouteIsDropped) {
  // Each link comes up after the one before it, so that every server of the chain knows S1 by its
  // route: S1 links to A, then A to B, then B to C (C is told of S1 behind A).
  ASSERT_NO_FATAL_FAILURE(serve_linked_server(a));
  ScriptedLinkDialer s1(a.ip, a.port(), "s1.example", kS1Port, kS1LinkId);
  ASSERT_TRUE(s1.link(kEndSecret, kWait)) << a.process->err_text();
  ASSERT_NO_FATAL_FAILURE(serve_linked_server(b));
  ASSERT_NO_FATAL_FAILURE(until_linked(b, a.ip, b, kWait, [&] { return b.process->err_text(); }));
  ASSERT_NO_FATAL_FAILURE(serve_linked_server(c));
  ASSERT_TRUE(linked_notice_heard(c, "Server s1.example linked thru 127.0.0.1.", kWait))
      << "a:\n" << a.process->err_text() << "\nb:\n" << b.process->err_text() << "\nc:\n" << c.process->err_text()
      << "\nb's operator read:\n" << operator_notices_read(b);
  ScriptedLinkDialer s2(c.ip, c.port(), "s2.example", kS2Port, kS2LinkId);
  ASSERT_TRUE(s2.link(kEndSecret, kWait)) << c.process->err_text();

  // C passes broadcasts on to S2 once it has taken S2's state: until S2 reads one, S1 sends again.
  std::optional<LoopbackFrame> arrived;
  for (const auto until = std::chrono::steady_clock::now() + kWait; !arrived && std::chrono::steady_clock::now() < until;) {
    ASSERT_TRUE(s1.send_broadcast(kS1LinkId, 9999, "across the chain"));
    arrived = s2.connection().next_matching(
        [](const LoopbackFrame& frame) {
          const auto inner = ScriptedLinkDialer::unwrap(frame);
          return inner && inner->first == 9999;
        },
        std::chrono::seconds(2));
  }
  ASSERT_TRUE(arrived) << a.process->err_text() << b.process->err_text() << c.process->err_text();
  // The envelope still names S1 as its origin, and what it carries is as S1 sent it.
  const auto routed = protocol::decode_link_routed_message(
      protocol::WireMessage{arrived->type, protocol::Bytes::copy_of(arrived->payload)}, 65535);
  ASSERT_TRUE(routed.ok());
  EXPECT_EQ(routed->route, kS1LinkId);
  EXPECT_EQ(routed->inner_payload.view(), "across the chain");

  ASSERT_TRUE(s2.send_broadcast(kS1LinkId, 9999, "claimed"));
  EXPECT_TRUE(c.process->wait_for_err("KORVANE_SERVER_LINK_BROADCAST_DISCARDED root=[s2.example]:7002 ", kWait))
      << c.process->err_text();
  for (LinkedServer* server : {&c, &b, &a}) stop_linked_server(*server);
}

// B's operator is online, registered to an account that A's list does not name. Once B holds A's
// state it is still registered at its level (a list that leaves a name out removes nothing), and
// B's own state still goes to C: C knows B's operator.
TEST_F(LinkedChainTest, ARegisteredUserOfTheMiddleServerWhoseAccountTheDialerLacksKeepsItAndTheChainFormsOnward) {
  ASSERT_NO_FATAL_FAILURE(serve_linked_server(a));
  ASSERT_NO_FATAL_FAILURE(serve_linked_server(b));
  const auto all_stderr = [&] {
    return "a:\n" + a.process->err_text() + "\nb:\n" + b.process->err_text() +
           (c.process ? "\nc:\n" + c.process->err_text() : std::string());
  };
  // A user of another server, whatever its level.
  const auto remote_on = [&](LinkedServer& server, const std::string& nick) {
    const auto answer = whois_until(*server.observer, nick, 604, kWait);
    return answer && answer->payload.find(" \"Remote\" ") != std::string::npos;
  };
  // A's users are known on B only once B has committed A's state, its lists among it.
  ASSERT_TRUE(remote_on(b, "watchera")) << all_stderr();
  const auto self = whois_until(*b.observer, "watcherb", 604, kWait);
  ASSERT_TRUE(self) << all_stderr();
  EXPECT_TRUE(self->payload.starts_with("watcherb \"Elite ")) << self->payload;

  ASSERT_NO_FATAL_FAILURE(serve_linked_server(c));
  const auto linked = whois_until(*c.observer, "watcherb", 604, kWait);
  ASSERT_TRUE(linked) << all_stderr();
  EXPECT_TRUE(linked->payload.starts_with("watcherb \"Elite ")) << linked->payload;
  EXPECT_NE(linked->payload.find(" \"Remote\" "), std::string::npos) << linked->payload;
  EXPECT_EQ(b.process->err_text().find("online-account-unsynchronizable"), std::string::npos) << all_stderr();
  if (HasFailure()) ADD_FAILURE() << all_stderr();
  for (LinkedServer* server : {&c, &b, &a}) stop_linked_server(*server);
}

// alice is online on A before any link forms. A dials B, and only then B dials C: C learns of
// alice from B's state, where she is a user of another link, under A as her server. Once A has
// stopped she is gone from C as well.
TEST_F(LinkedChainTest, AUserOfTheFirstServerIsKnownTwoHopsAwayAndGoesWithIt) {
  ASSERT_NO_FATAL_FAILURE(serve_linked_server(a));
  LoopbackFrameConnection alice(a.ip, a.port());
  ASSERT_TRUE(alice.send(2, client_login_payload("alice", "alice-pass")));
  const auto ack = alice.next(std::chrono::seconds(10));
  ASSERT_TRUE(ack && ack->type == 3) << a.process->err_text();
  const auto all_stderr = [&] {
    return "a:\n" + a.process->err_text() + "\nb:\n" + (b.process ? b.process->err_text() : std::string()) +
           "\nc:\n" + (c.process ? c.process->err_text() : std::string());
  };

  ASSERT_NO_FATAL_FAILURE(serve_linked_server(b));
  ASSERT_NO_FATAL_FAILURE(until_linked(b, a.ip, b, kWait, [&] { return all_stderr(); }));
  ASSERT_NO_FATAL_FAILURE(serve_linked_server(c));
  const auto known = whois_until(*c.observer, "alice", 604, kWait);
  expect_linked_whois(known, "alice");
  ASSERT_TRUE(known) << all_stderr();
  // An operator reads the user's server last: A, not B, the server C learnt of her from.
  EXPECT_TRUE(known->payload.ends_with(" 127.0.0.1")) << known->payload;
  // So is A's operator, who was online there before the links as well.
  EXPECT_TRUE(whois_until(*c.observer, "watchera", 604, kWait)) << all_stderr();

  stop_linked_server(a);
  EXPECT_TRUE(whois_not_online_until(*c.observer, "alice", kWait)) << all_stderr();
  if (HasFailure()) ADD_FAILURE() << all_stderr();
  for (LinkedServer* server : {&c, &b}) stop_linked_server(*server);
}

}  // namespace linked_chain_end_to_end
}  // namespace korvane::end_to_end
