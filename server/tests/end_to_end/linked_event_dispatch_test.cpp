// The link-event handler of the real binary, facing a linked server the test plays once their
// state exchange is done: a private message on the broadcast route is dropped with its line, the
// peer's own ping of every server comes back to it unchanged, and a 642 from the link ends it.

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "linked_server_rows.hpp"
#include "loopback_server_test.hpp"
#include "scripted_link_dialer.hpp"

namespace korvane::end_to_end {
namespace linked_event_dispatch_end_to_end {

using namespace test_helpers;

constexpr std::uint16_t kPeerPort = 7000;
constexpr std::string_view kPeerHost = "peer.example";
constexpr std::string_view kRemoteSecret = "remote-secret";
constexpr std::int32_t kPeerLinkId = 4242;
constexpr auto kWait = std::chrono::seconds(30);

class LinkedEventDispatchTest : public LoopbackServerTest {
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

TEST_F(LinkedEventDispatchTest, ABroadcastPrivateMessageIsDroppedAPingComesBackAndA642EndsTheLink) {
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
  EXPECT_TRUE(server->wait_for_err("KORVANE_SERVER_LINK_ENDED host=", kWait)) << server->err_text();
  EXPECT_TRUE(peer.connection().closed_within(kWait));
  stop();
}

}  // namespace linked_event_dispatch_end_to_end
}  // namespace korvane::end_to_end
