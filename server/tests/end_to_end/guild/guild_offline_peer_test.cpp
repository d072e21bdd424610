// Offline messages for a guild peer's user, as the peer sees them: beta alone, dialled by the test
// as its peers alpha and gamma after real handshakes. A peer built to the protocol alone (gamma,
// announcing only the common capability words) gets amy's MsgServ write as the private message,
// which such a peer stores for a user who is not online; its failure answer for it reaches amy
// not, as she was told the message is stored. A peer announcing msgserv (alpha) gets it as one to
// keep, and when it answers that with a failure it gets the private message instead.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "clients/guild_peer_client.hpp"
#include "clients/loopback_client.hpp"
#include "clients/loopback_server_test.hpp"
#include "linked/guild_trio.hpp"
#include "linked/linked_whois.hpp"

namespace korvane::test_helpers {
// Named, so that its constants meet no other guild test's in a unity batch.
namespace guild_offline_peer_end_to_end {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kBeta = 1;
constexpr std::uint16_t kLogin = 2, kLoginAck = 3, kPrivateMessage = 205, kNotice = 404, kWhoisAnswer = 604,
                        kOfflineWrite = 10502;
constexpr std::uint16_t kGuildUserOnline = 9010, kGuildUserCount = 9012, kGuildPrivateMessage = 9030,
                        kGuildPrivateMessageFailure = 9031, kGuildRelayed = 9080, kGuildRelayFailure = 9081;
constexpr auto kWait = 20s;

class GuildOfflinePeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(trio.prepare({}, {}, [](open_nap_settings::OpenNapSettings& settings) {
      settings.protocol_locale = open_nap_settings::ProtocolLocale::en;
    }));
    ASSERT_NO_FATAL_FAILURE(trio.serve(kBeta));
    amy = std::make_unique<LoopbackFrameConnection>(trio[kBeta].client_port.port());
    ASSERT_TRUE(amy->send(kLogin, client_login_payload("amy", "any-password")));
    const auto ack = amy->next(login_answer_bound());
    ASSERT_TRUE(ack && ack->type == kLoginAck) << trio.err(kBeta);
  }

  // The test's side of a guild connection of beta's peer `srv`, which announces `user`.
  std::unique_ptr<LoopbackFrameConnection> peer_of(std::string_view srv, std::string_view capabilities,
                                                   std::string_view user) {
    auto peer = std::make_unique<LoopbackFrameConnection>(trio[kBeta].client_port.port());
    EXPECT_TRUE(play_guild_handshake(*peer, srv, guild_pair_key("beta", srv), capabilities)) << trio.err(kBeta);
    EXPECT_TRUE(frame_of(*peer, kGuildUserCount, "beta ")) << trio.err(kBeta);
    EXPECT_TRUE(peer->send(kGuildUserOnline, std::string(srv) + " " + std::string(user) + " 100 User 0 3 \"client\" 0"));
    // Whois asked again until beta has applied the announcement.
    EXPECT_TRUE(whois_until(*amy, std::string(user), kWhoisAnswer, kWait)) << trio.err(kBeta);
    return peer;
  }

  static std::optional<LoopbackFrame> frame_of(LoopbackFrameConnection& client, std::uint16_t type,
                                               std::string_view prefix) {
    return client.next_matching(
        [&](const LoopbackFrame& frame) { return frame.type == type && frame.payload.starts_with(prefix); }, kWait);
  }

  GuildTrio trio;
  std::unique_ptr<LoopbackFrameConnection> amy;
};

TEST_F(GuildOfflinePeerTest, AMsgServWriteReachesThePeerInAFormItKeeps) {
  struct Case {
    const char* srv;
    const char* capabilities;
    const char* user;
    bool keeps_relayed;  // announced msgserv: gets the message to keep first, and fails it
  };
  const std::vector<Case> cases = {
      {"gamma", "chat,im,search,browse,xfer", "carol", false},
      {"alpha", "chat,im,search,browse,xfer,msgserv", "cara", true},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.srv);
    auto peer = peer_of(each.srv, each.capabilities, each.user);
    ASSERT_FALSE(HasFailure());
    const std::string user = each.user;
    ASSERT_TRUE(amy->send(kOfflineWrite, user + " see you later"));
    const auto stored = frame_of(*amy, kPrivateMessage, "MsgServ ");
    ASSERT_TRUE(stored) << trio.err(kBeta);
    EXPECT_EQ(stored->payload, "MsgServ Message stored.");

    // What the peer reads first is the message in one form or the other.
    const auto first = peer->next_matching(
        [](const LoopbackFrame& f) { return f.type == kGuildPrivateMessage || f.type == kGuildRelayed; }, kWait);
    ASSERT_TRUE(first) << trio.err(kBeta);
    if (each.keeps_relayed) {
      EXPECT_EQ(first->type, kGuildRelayed);
      EXPECT_EQ(first->payload, "beta 10502 amy 0 0 " + user + " see you later");
      ASSERT_TRUE(peer->send(kGuildRelayFailure, std::string(each.srv) + " 10502 amy " + user + " 8"));
      const auto again = frame_of(*peer, kGuildPrivateMessage, "beta ");
      ASSERT_TRUE(again) << trio.err(kBeta);
      EXPECT_EQ(again->payload, "beta " + user + " amy see you later");
    } else {
      EXPECT_EQ(first->type, kGuildPrivateMessage);
      EXPECT_EQ(first->payload, "beta " + user + " amy see you later");
    }
    // The peer stored it for a user who is not online there, and says it was not delivered.
    ASSERT_TRUE(peer->send(kGuildPrivateMessageFailure, std::string(each.srv) + " amy " + user + " 1"));
    // amy hears nothing of it: beta handles the peer's frames in order, so a message the user
    // writes to her after it reaches her with no notice about the message before.
    ASSERT_TRUE(peer->send(kGuildPrivateMessage, std::string(each.srv) + " amy " + user + " got it"));
    std::vector<LoopbackFrame> before;
    const auto answer = amy->next_matching(
        [&](const LoopbackFrame& f) {
          before.push_back(f);
          return f.type == kPrivateMessage && f.payload.ends_with(" got it");
        },
        kWait);
    ASSERT_TRUE(answer) << trio.err(kBeta);
    for (const auto& f : before) EXPECT_NE(f.type, kNotice) << f.payload;
  }
}

}  // namespace
}  // namespace guild_offline_peer_end_to_end
}  // namespace korvane::test_helpers
