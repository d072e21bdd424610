// Channels shared across the guild over three real servers, alpha (Al), beta (Bt) and gamma
// (Gm): a member on one server is listed in the channel on another, sees a user of that server
// join, speak and part, and its own lines reach that user.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "data_roots/channel_seed.hpp"
#include "linked/guild_trio.hpp"
#include "clients/loopback_client.hpp"
#include "clients/loopback_server_test.hpp"

namespace korvane::test_helpers {
// Named, so that its constants meet no other guild test's in a unity batch.
namespace guild_channels_end_to_end {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kAlpha = 0, kBeta = 1;
constexpr std::uint16_t kLogin = 2, kLoginAck = 3, kJoin = 400, kPart = 401, kPublic = 402, kPublicShown = 403,
                        kJoinAck = 405, kMemberJoined = 406, kMemberParted = 407, kMemberRow = 408, kWhois = 603, kWhoisAnswer = 604,
                        kNotOnline = 404, kNotice = 404, kInvite = 430, kMemberListRow = 825, kMemberList = 830;

class GuildChannelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // #lobby is a registered channel on every member (users may not make channels of their own).
    // The protocol texts (an invitation's notice) in English.
    ASSERT_NO_FATAL_FAILURE(trio.prepare(
        {},
        [](std::size_t, const db::MainDatabase& database) {
          store_seeded_channels(database, {{.name = "#lobby", .topic = "Talk here", .level = 0}});
        },
        [](open_nap_settings::OpenNapSettings& settings) {
          settings.protocol_locale = open_nap_settings::ProtocolLocale::en;
        }));
    for (std::size_t i = 0; i < GuildTrio::size(); ++i) ASSERT_NO_FATAL_FAILURE(trio.serve(i));
    for (std::size_t i = 0; i < GuildTrio::size(); ++i) {
      for (std::size_t j = 0; j < GuildTrio::size(); ++j) {
        if (i != j) {
          ASSERT_TRUE(trio.wait_for(i, "KORVANE_GUILD_CONNECTED peer=" + trio[j].name + " ")) << trio.err(i);
        }
      }
    }
  }

  std::unique_ptr<LoopbackFrameConnection> log_in(std::size_t member, std::string_view nick) {
    auto client = std::make_unique<LoopbackFrameConnection>(trio[member].client_port.port());
    EXPECT_TRUE(client->send(kLogin, client_login_payload(nick, "any-password")));
    const auto ack = client->next(login_answer_bound());
    if (!ack || ack->type != kLoginAck) return nullptr;
    return client;
  }

  // Whois asked again until the name is known on the client's server (announcements travel on
  // their own); false within the bound.
  static bool known_to(LoopbackFrameConnection& client, std::string_view name) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      EXPECT_TRUE(client.send(kWhois, name));
      auto answer = client.next_matching(
          [](const LoopbackFrame& frame) { return frame.type == kWhoisAnswer || frame.type == kNotOnline; }, 10s);
      if (answer && answer->type == kWhoisAnswer) return true;
      ::usleep(100000);
    }
    return false;
  }

  static std::optional<LoopbackFrame> frame_of(LoopbackFrameConnection& client, std::uint16_t type,
                                               std::string_view prefix) {
    return client.next_matching(
        [&](const LoopbackFrame& frame) { return frame.type == type && frame.payload.starts_with(prefix); }, 20s);
  }

  // carol on beta in #lobby first, then alice on alpha, each known on the other's server, and
  // carol told of alice's join.
  void both_in_lobby() {
    carol = log_in(kBeta, "carol");
    ASSERT_TRUE(carol);
    ASSERT_TRUE(carol->send(kJoin, "#lobby"));
    ASSERT_TRUE(frame_of(*carol, kJoinAck, "#lobby")) << trio.err(kBeta);
    alice = log_in(kAlpha, "alice");
    ASSERT_TRUE(alice);
    ASSERT_TRUE(known_to(*carol, "alice")) << trio.err(kBeta);
    ASSERT_TRUE(known_to(*alice, "carol")) << trio.err(kAlpha);
    ASSERT_TRUE(alice->send(kJoin, "#lobby"));
    // alice's join lists carol among the members.
    ASSERT_TRUE(frame_of(*alice, kMemberRow, "#lobby carol ")) << trio.err(kAlpha);
    ASSERT_TRUE(frame_of(*carol, kMemberJoined, "#lobby alice ")) << trio.err(kBeta);
  }

  GuildTrio trio;
  std::unique_ptr<LoopbackFrameConnection> carol;
  std::unique_ptr<LoopbackFrameConnection> alice;
};

TEST_F(GuildChannelsTest, AMemberOnOneServerSeesAUserOfAnotherJoinSpeakAndPart) {
  ASSERT_NO_FATAL_FAILURE(both_in_lobby());

  ASSERT_TRUE(alice->send(kPublic, "#lobby hello from alpha"));
  const auto heard = frame_of(*carol, kPublicShown, "#lobby alice ");
  ASSERT_TRUE(heard) << trio.err(kBeta);
  EXPECT_EQ(heard->payload, "#lobby alice hello from alpha");

  ASSERT_TRUE(carol->send(kPublic, "#lobby hello from beta"));
  const auto answered = frame_of(*alice, kPublicShown, "#lobby carol ");
  ASSERT_TRUE(answered) << trio.err(kAlpha);
  EXPECT_EQ(answered->payload, "#lobby carol hello from beta");

  // The part typed in other capitals still parts her on beta.
  ASSERT_TRUE(alice->send(kPart, "#LOBBY"));
  const auto parted = frame_of(*carol, kMemberParted, "#lobby alice ");
  ASSERT_TRUE(parted) << trio.err(kBeta);
}

TEST_F(GuildChannelsTest, AUserWhoDisconnectsWithoutPartingLeavesTheChannelOnThePeers) {
  ASSERT_NO_FATAL_FAILURE(both_in_lobby());
  alice.reset();
  const auto parted = frame_of(*carol, kMemberParted, "#lobby alice ");
  ASSERT_TRUE(parted) << trio.err(kBeta);
}

// alice on alpha invites carol, a user of beta: carol is told on beta, as a local invitation
// tells her; once carol is in the channel, alpha's member list shows her after alice.
TEST_F(GuildChannelsTest, AUserInvitesAUserOfAnotherServerAndListsItInTheChannel) {
  alice = log_in(kAlpha, "alice");
  ASSERT_TRUE(alice);
  ASSERT_TRUE(alice->send(kJoin, "#lobby"));
  ASSERT_TRUE(frame_of(*alice, kJoinAck, "#lobby")) << trio.err(kAlpha);
  carol = log_in(kBeta, "carol");
  ASSERT_TRUE(carol);
  ASSERT_TRUE(known_to(*alice, "carol")) << trio.err(kAlpha);

  ASSERT_TRUE(alice->send(kInvite, "carol #lobby"));
  const auto told = frame_of(*carol, kNotice, "You were invited");
  ASSERT_TRUE(told) << trio.err(kBeta);
  EXPECT_EQ(told->payload, "You were invited to channel #lobby by alice");
  const auto invited = frame_of(*carol, kInvite, "alice ");
  ASSERT_TRUE(invited) << trio.err(kBeta);
  EXPECT_TRUE(invited->payload.starts_with("alice #lobby \"Talk here\"")) << invited->payload;

  ASSERT_TRUE(carol->send(kJoin, "#lobby"));
  ASSERT_TRUE(frame_of(*alice, kMemberJoined, "#lobby carol ")) << trio.err(kAlpha);
  ASSERT_TRUE(alice->send(kMemberList, "#lobby"));
  const auto listed = alice->frames_until(kMemberList, 20s);
  ASSERT_TRUE(listed) << trio.err(kAlpha);
  std::vector<std::string> names;
  for (const auto& frame : *listed) {
    if (frame.type == kMemberListRow) names.push_back(frame.payload.substr(0, frame.payload.find(' ', 7)));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"#lobby alice", "#lobby carol"}));
}

}  // namespace
}  // namespace guild_channels_end_to_end
}  // namespace korvane::test_helpers
