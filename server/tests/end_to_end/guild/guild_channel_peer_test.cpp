// A shared channel's operations as a guild peer sees them: beta alone, dialled by the test as
// its peer gamma after a real handshake, gamma announcing its user gail. bob on beta sets the
// topic of #lobby and gamma is told; bob invites gail and gamma gets the invitation to relay;
// once gail is in #lobby, bob is told she is in it already, and beta's member list shows her.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "data_roots/channel_seed.hpp"
#include "clients/guild_peer_client.hpp"
#include "linked/guild_trio.hpp"
#include "clients/loopback_client.hpp"
#include "clients/loopback_server_test.hpp"

namespace korvane::test_helpers {
// Named, so that its constants meet no other guild test's in a unity batch.
namespace guild_channel_peer_end_to_end {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kBeta = 1;
constexpr std::uint16_t kLogin = 2, kLoginAck = 3, kNotice = 404, kJoin = 400, kJoinAck = 405, kMemberJoined = 406,
                        kTopic = 410, kInvite = 430, kWhois = 603, kWhoisAnswer = 604, kMemberRow = 825,
                        kMemberList = 830;
constexpr std::uint16_t kGuildUserOnline = 9010, kGuildUserCount = 9012, kGuildChannelJoin = 9020,
                        kGuildChannelNotice = 9024, kGuildRelayed = 9080;
constexpr auto kWait = 20s;

class GuildChannelPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Any member may set the topic of #lobby; the protocol texts are in English.
    ASSERT_NO_FATAL_FAILURE(trio.prepare(
        {},
        [](std::size_t, const db::MainDatabase& database) {
          store_seeded_channels(database, {{.name = "#lobby",
                                            .topic = "Talk here",
                                            .level = 0,
                                            .edit = [](channel::RegisteredChannel& lobby) {
                                              lobby.is_topic_changeable = true;
                                            }}});
        },
        [](open_nap_settings::OpenNapSettings& settings) {
          settings.protocol_locale = open_nap_settings::ProtocolLocale::en;
        }));
    ASSERT_NO_FATAL_FAILURE(trio.serve(kBeta));
    gamma = std::make_unique<LoopbackFrameConnection>(trio[kBeta].client_port.port());
    ASSERT_TRUE(play_guild_handshake(*gamma, "gamma", guild_pair_key("beta", "gamma"))) << trio.err(kBeta);
    // Beta's first exchange ends with its user count. Taken before bob comes, so that nothing of
    // it (#lobby's topic as it stands, bob's join when beta is slow to send it) passes for what
    // bob does below.
    ASSERT_TRUE(frame_of(*gamma, kGuildUserCount, "beta ")) << trio.err(kBeta);
    ASSERT_TRUE(gamma->send(kGuildUserOnline, "gamma gail 100 User 0 3 \"client\" 0"));
    bob = std::make_unique<LoopbackFrameConnection>(trio[kBeta].client_port.port());
    ASSERT_TRUE(bob->send(kLogin, client_login_payload("bob", "any-password")));
    const auto ack = bob->next(login_answer_bound());
    ASSERT_TRUE(ack && ack->type == kLoginAck) << trio.err(kBeta);
    ASSERT_TRUE(bob->send(kJoin, "#lobby"));
    ASSERT_TRUE(frame_of(*bob, kJoinAck, "#lobby")) << trio.err(kBeta);
    // The join went to gamma too.
    ASSERT_TRUE(frame_of(*gamma, kGuildChannelJoin, "beta #lobby bob ")) << trio.err(kBeta);
    ASSERT_TRUE(gail_known()) << trio.err(kBeta);
  }

  // Whois asked again until beta has applied gamma's announcement of gail, within the bound.
  bool gail_known() {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!bob->send(kWhois, "gail")) return false;
      auto answer = bob->next_matching(
          [](const LoopbackFrame& frame) { return frame.type == kWhoisAnswer || frame.type == kNotice; }, 10s);
      if (answer && answer->type == kWhoisAnswer) return true;
    }
    return false;
  }

  static std::optional<LoopbackFrame> frame_of(LoopbackFrameConnection& client, std::uint16_t type,
                                               std::string_view prefix) {
    return client.next_matching(
        [&](const LoopbackFrame& frame) { return frame.type == type && frame.payload.starts_with(prefix); }, kWait);
  }

  GuildTrio trio;
  // The test's side of beta's guild connection with gamma, dialled once beta serves.
  std::unique_ptr<LoopbackFrameConnection> gamma;
  std::unique_ptr<LoopbackFrameConnection> bob;
};

TEST_F(GuildChannelPeerTest, ANewTopicOfASharedChannelIsToldToThePeer) {
  ASSERT_TRUE(bob->send(kTopic, "#lobby Fresh words here"));
  const auto told = frame_of(*gamma, kGuildChannelNotice, "beta #lobby ");
  ASSERT_TRUE(told) << trio.err(kBeta);
  EXPECT_EQ(told->payload, "beta #lobby Fresh words here");
}

TEST_F(GuildChannelPeerTest, AGuildUserIsInvitedThroughItsPeerAndListedOnceInTheChannel) {
  // gail is not in #lobby: the invitation goes to gamma under the nickname gamma announced.
  ASSERT_TRUE(bob->send(kInvite, "GAIL #lobby"));
  const auto relayed = frame_of(*gamma, kGuildRelayed, "beta 430 bob ");
  ASSERT_TRUE(relayed) << trio.err(kBeta);
  EXPECT_EQ(relayed->payload, "beta 430 bob 0 0 gail #lobby");

  // Nobody anywhere of that name: no such user, and nothing for gamma.
  ASSERT_TRUE(bob->send(kInvite, "zed #lobby"));
  const auto unknown = frame_of(*bob, kNotice, "");
  ASSERT_TRUE(unknown) << trio.err(kBeta);
  EXPECT_EQ(unknown->payload, "No such user");

  ASSERT_TRUE(gamma->send(kGuildChannelJoin, "gamma #lobby gail 3 2"));
  ASSERT_TRUE(frame_of(*bob, kMemberJoined, "#lobby gail ")) << trio.err(kBeta);
  ASSERT_TRUE(bob->send(kInvite, "Gail #lobby"));
  const auto member = frame_of(*bob, kNotice, "");
  ASSERT_TRUE(member) << trio.err(kBeta);
  EXPECT_EQ(member->payload, "Gail is already in channel #lobby.");

  ASSERT_TRUE(bob->send(kMemberList, "#lobby"));
  const auto listed = bob->frames_until(kMemberList, kWait);
  ASSERT_TRUE(listed) << trio.err(kBeta);
  std::vector<std::string> rows;
  for (const auto& frame : *listed) {
    if (frame.type == kMemberRow || frame.type == kMemberList) {
      rows.push_back(std::to_string(frame.type) + ":" + frame.payload);
    }
  }
  // bob first, then gail once, with the shared files and speed of gamma's announcement; then the end.
  ASSERT_EQ(rows.size(), 3U) << ::testing::PrintToString(rows);
  EXPECT_TRUE(rows[0].starts_with("825:#lobby bob ")) << rows[0];
  EXPECT_EQ(rows[1], "825:#lobby gail 0 3");
  EXPECT_EQ(rows[2], "830:");
}

}  // namespace
}  // namespace guild_channel_peer_end_to_end
}  // namespace korvane::test_helpers
