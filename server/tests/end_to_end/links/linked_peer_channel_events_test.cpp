// Channel events a linked server sends, played by the test against the real binary, whose
// registered channel #stage is moderated and lists dan among its voices. The peer says dan has
// no voice there and asks for a correction: dan keeps it and the server answers on that link
// that he holds one. The peer announces an invitation of erin into #stage: erin enters it by a
// join naming a number.

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "data_roots/channel_seed.hpp"
#include "linked/linked_server_rows.hpp"
#include "linked/scripted_link_dialer.hpp"

namespace korvane::end_to_end {
namespace linked_peer_channel_events_end_to_end {

using namespace test_helpers;

constexpr std::uint16_t kPeerPort = 7000;
constexpr std::string_view kPeerHost = "peer.example";
constexpr std::string_view kRemoteSecret = "remote-secret";
constexpr std::int32_t kPeerLinkId = 24242;
constexpr std::uint16_t kJoinType = 400;
constexpr std::uint16_t kJoinAckType = 405;
constexpr std::uint16_t kPublicType = 402;
constexpr std::uint16_t kRelayedPublicType = 403;
constexpr std::uint16_t kVoiceMarkType = 8009;
constexpr auto kWait = std::chrono::seconds(30);

class LinkedPeerChannelEventsTest : public LoopbackServerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start(
        [](open_nap_settings::OpenNapSettings& settings) {
          admit_users_in_english(settings);
          settings.server_fqdn = "127.0.0.1";
        },
        [](const db::MainDatabase& database) {
          add_password_link_row(database, {.host = std::string(kPeerHost), .port = kPeerPort,
                                           .password = "link-secret", .remote_password = kRemoteSecret});
          store_seeded_channels(database, {{.name = "#stage",
                                            .topic = "the stage",
                                            .edit = [](channel::RegisteredChannel& stage) {
                                              stage.is_moderated = true;
                                              stage.voices = {"dan"};
                                            }}});
        }));
  }

  // The next broadcast the server sends the peer whose inner frame is of the type and payload.
  static bool peer_hears(ScriptedLinkDialer& peer, std::uint16_t type, const std::string& payload) {
    return peer.connection()
        .next_matching(
            [&](const LoopbackFrame& frame) {
              const auto inner = ScriptedLinkDialer::unwrap(frame);
              return inner && inner->first == type && inner->second == payload;
            },
            kWait)
        .has_value();
  }
};

TEST_F(LinkedPeerChannelEventsTest, AVoiceTheLinkSaysIsGoneIsKeptAndAnsweredOnThatLink) {
  ScriptedLinkDialer peer("127.0.0.1", port, std::string(kPeerHost), kPeerPort, kPeerLinkId);
  ASSERT_TRUE(peer.link(kRemoteSecret, kWait)) << server->err_text();
  const std::string own = std::to_string(peer.server_link_id());
  auto dan = log_in("dan");
  auto eve = log_in("eve");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(dan->send(kJoinType, "#stage"));
  ASSERT_TRUE(next_of_type(*dan, kJoinAckType, kWait));
  ASSERT_TRUE(eve->send(kJoinType, "#stage"));
  ASSERT_TRUE(next_of_type(*eve, kJoinAckType, kWait));
  // dan's join reaches the peer with his voice.
  ASSERT_TRUE(peer_hears(peer, kVoiceMarkType, "#stage dan " + own + " 1 0")) << server->err_text();

  ASSERT_TRUE(peer.send_broadcast(kPeerLinkId, kVoiceMarkType, "#stage dan 24242 0 1"));
  EXPECT_TRUE(peer_hears(peer, kVoiceMarkType, "#stage dan " + own + " 1 1")) << server->err_text();
  // dan still speaks in the moderated channel.
  ASSERT_TRUE(dan->send(kPublicType, "#stage still voiced"));
  EXPECT_TRUE(heard(*eve, kRelayedPublicType, "#stage dan still voiced", kWait)) << server->err_text();
}

TEST_F(LinkedPeerChannelEventsTest, AnInvitationTheLinkAnnouncesLetsTheUserJoinByIt) {
  ScriptedLinkDialer peer("127.0.0.1", port, std::string(kPeerHost), kPeerPort, kPeerLinkId);
  ASSERT_TRUE(peer.link(kRemoteSecret, kWait)) << server->err_text();
  auto erin = log_in("erin");
  ASSERT_FALSE(HasFailure());
  // The link's events are applied in order: once the broadcast after the invitation is dropped,
  // the invitation is kept.
  ASSERT_TRUE(peer.send(8002, "erin #stage"));
  ASSERT_TRUE(peer.send_broadcast(777, 9999, "after the invitation"));
  ASSERT_TRUE(server->wait_for_err("KORVANE_SERVER_LINK_BROADCAST_DISCARDED root=", kWait)) << server->err_text();

  ASSERT_TRUE(erin->send(kJoinType, "1"));
  EXPECT_TRUE(heard(*erin, kJoinAckType, "#stage", kWait)) << server->err_text();
}

}  // namespace linked_peer_channel_events_end_to_end
}  // namespace korvane::end_to_end
