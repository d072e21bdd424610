// A linked server played by the test completes its state exchange with the real binary and then
// sends what a real server never would: a broadcast naming an origin it does not lead to, relay
// envelopes that do not read, that carry a type never relayed, or that come from off the route
// of their source. Each is dropped with its line and the link goes on, as the response it sends
// last shows: taken, since the link is synchronized (before that it would end the link). The
// link-event handler then drops a private message on the broadcast route with its line, sends
// the peer's own ping of every server back to it unchanged, and ends the link for a 642.

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "linked/linked_server_rows.hpp"
#include "clients/loopback_server_test.hpp"
#include "linked/scripted_link_dialer.hpp"

namespace korvane::end_to_end {
namespace linked_envelopes_end_to_end {

using namespace test_helpers;

constexpr std::uint16_t kPeerPort = 7000;
constexpr std::string_view kPeerHost = "peer.example";
constexpr std::string_view kRemoteSecret = "remote-secret";
constexpr std::int32_t kPeerLinkId = 24242;
constexpr std::string_view kLinkEnded = "KORVANE_SERVER_LINK_ENDED host=";
constexpr auto kWait = std::chrono::seconds(30);

class LinkedEnvelopesTest : public LoopbackServerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start(
        [](open_nap_settings::OpenNapSettings& settings) {
          admit_unregistered_users(settings);
          settings.server_fqdn = "127.0.0.1";
        },
        [](const db::MainDatabase& database) {
          add_password_link_row(database, {.host = std::string(kPeerHost), .port = kPeerPort,
                                           .password = "link-secret", .remote_password = kRemoteSecret});
        }));
  }
};

TEST_F(LinkedEnvelopesTest, WhatARealServerNeverSendsIsDroppedWithItsLineAndTheLinkGoesOn) {
  ScriptedLinkDialer peer("127.0.0.1", port, std::string(kPeerHost), kPeerPort, kPeerLinkId);
  ASSERT_TRUE(peer.link(kRemoteSecret, kWait)) << server->err_text();
  const std::int32_t own = peer.server_link_id();
  // An origin that the server does not reach through this peer.
  ASSERT_TRUE(peer.send_broadcast(777, 9999, "from elsewhere"));
  ASSERT_TRUE(server->wait_for_err("KORVANE_SERVER_LINK_BROADCAST_DISCARDED root=[peer.example]:7000 ", kWait))
      << server->err_text();
  const std::string relay_line = "KORVANE_SERVER_LINK_RELAY_DEGRADED error_id=";
  ASSERT_TRUE(peer.send(8007, "1 2"));
  ASSERT_TRUE(server->wait_for_err(relay_line + "relay-8007-unreadable\n", kWait)) << server->err_text();
  ASSERT_TRUE(peer.send_relay(777, kPeerLinkId, 8118, "x"));
  ASSERT_TRUE(server->wait_for_err(relay_line + "relay-8007-not-in-transit inner=8118\n", kWait))
      << server->err_text();
  ASSERT_TRUE(peer.send_relay(own, 777, 205, "bob hello"));
  ASSERT_TRUE(server->wait_for_err(relay_line + "relay-8007-off-canonical-route\n", kWait)) << server->err_text();
  // A response is taken only from a synchronized link; an unreadable one would end it. The
  // broadcast after it shows that the link is still served.
  ASSERT_TRUE(peer.send(8100, "609 alice fine"));
  ASSERT_TRUE(peer.send_broadcast(778, 9999, "probe"));
  ASSERT_TRUE(server->wait_for_err_count("KORVANE_SERVER_LINK_BROADCAST_DISCARDED root=", 2, kWait))
      << server->err_text();
  EXPECT_EQ(server->err_text().find(std::string(kLinkEnded)), std::string::npos) << server->err_text();
  // A relay towards the peer it came from cannot go on: the link ends.
  ASSERT_TRUE(peer.send_relay(kPeerLinkId, kPeerLinkId, 205, "bob hello"));
  EXPECT_TRUE(server->wait_for_err(std::string(kLinkEnded), kWait)) << server->err_text();
  EXPECT_TRUE(peer.connection().closed_within(kWait));
  stop();
}

TEST_F(LinkedEnvelopesTest, ABroadcastPrivateMessageIsDroppedAPingComesBackAndA642EndsTheLink) {
  ScriptedLinkDialer peer("127.0.0.1", port, std::string(kPeerHost), kPeerPort, kPeerLinkId);
  ASSERT_TRUE(peer.link(kRemoteSecret, kWait)) << server->err_text();

  ASSERT_TRUE(peer.send_broadcast(kPeerLinkId, 205, "bob hello"));
  ASSERT_TRUE(server->wait_for_err("KORVANE_LINK_PRIVATE_MESSAGE_DROPPED error_id=broadcast-route\n", kWait))
      << server->err_text();

  const std::string ping = std::to_string(kPeerLinkId) + " 5000";
  ASSERT_TRUE(peer.send(10120, ping));
  const auto echoed = peer.connection().next_matching(
      [](const LoopbackFrame& frame) { return frame.type == 10120; }, kWait);
  ASSERT_TRUE(echoed) << server->err_text();
  EXPECT_EQ(echoed->payload, ping);

  ASSERT_TRUE(peer.send(642, "bob gone"));
  EXPECT_TRUE(server->wait_for_err(std::string(kLinkEnded), kWait)) << server->err_text();
  EXPECT_TRUE(peer.connection().closed_within(kWait));
  stop();
}

}  // namespace linked_envelopes_end_to_end
}  // namespace korvane::end_to_end
