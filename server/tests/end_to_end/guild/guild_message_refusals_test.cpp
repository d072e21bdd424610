// A private message for a name only a guild peer holds, as its sender hears it: beta alone,
// dialled by the test as its peers alpha and gamma after real handshakes. A muzzled sender is
// refused as for a user here, and the peer gets nothing; a peer that did not announce im cannot
// take it, and the sender hears that the user is not online, with nothing stored for the name.

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "clients/guild_peer_client.hpp"
#include "clients/loopback_client.hpp"
#include "clients/loopback_server_test.hpp"
#include "data_roots/served_password_hashes.hpp"
#include "linked/guild_trio.hpp"
#include "linked/linked_whois.hpp"

namespace korvane::test_helpers {
// Named, so that its constants meet no other guild test's in a unity batch.
namespace guild_message_refusals_end_to_end {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kBeta = 1;
constexpr std::uint16_t kLogin = 2, kLoginAck = 3, kPrivateMessage = 205, kNotice = 404, kWhois = 603,
                        kWhoisAnswer = 604, kMuzzle = 622;
constexpr std::uint16_t kGuildUserOnline = 9010, kGuildUserCount = 9012, kGuildPrivateMessage = 9030,
                        kGuildRelayed = 9080;
constexpr auto kWait = 20s;

class GuildMessageRefusalsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(trio.prepare(
        {},
        [](std::size_t index, const db::MainDatabase& database) {
          if (index == kBeta) store_account(database, "mod", "mod-pass", 2);
        },
        [](open_nap_settings::OpenNapSettings& settings) {
          settings.protocol_locale = open_nap_settings::ProtocolLocale::en;
        }));
    ASSERT_NO_FATAL_FAILURE(trio.serve(kBeta));
  }

  std::unique_ptr<LoopbackFrameConnection> log_in(std::string_view nick, std::string_view password = "any-password") {
    auto client = std::make_unique<LoopbackFrameConnection>(trio[kBeta].client_port.port());
    EXPECT_TRUE(client->send(kLogin, client_login_payload(nick, password)));
    const auto ack = client->next(login_answer_bound());
    EXPECT_TRUE(ack && ack->type == kLoginAck) << trio.err(kBeta);
    return client;
  }

  // The test's side of a guild connection of beta's peer `srv`, which announces `user`; `asker`
  // asks whois until beta has applied the announcement. None when any of it failed.
  std::unique_ptr<LoopbackFrameConnection> peer_of(std::string_view srv, std::string_view capabilities,
                                                   std::string_view user, LoopbackFrameConnection& asker) {
    auto peer = std::make_unique<LoopbackFrameConnection>(trio[kBeta].client_port.port());
    const bool joined = play_guild_handshake(*peer, srv, guild_pair_key("beta", srv), capabilities) &&
                        reads(*peer, kGuildUserCount, "beta ") &&
                        peer->send(kGuildUserOnline, std::string(srv) + " " + std::string(user) +
                                                         " 100 User 0 3 \"client\" 0") &&
                        whois_until(asker, std::string(user), kWhoisAnswer, kWait);
    return joined ? std::move(peer) : nullptr;
  }

  static std::optional<LoopbackFrame> reads(LoopbackFrameConnection& client, std::uint16_t type,
                                            std::string_view prefix) {
    return client.next_matching(
        [&](const LoopbackFrame& frame) { return frame.type == type && frame.payload.starts_with(prefix); }, kWait);
  }

  GuildTrio trio;
};

TEST_F(GuildMessageRefusalsTest, TheSenderHearsTheOneAnswerAndNothingIsStored) {
  auto amy = log_in("amy");
  auto mute = log_in("mute");
  auto mod = log_in("mod", "mod-pass");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(mod->send(kMuzzle, "mute too loud"));
  ASSERT_TRUE(reads(*mute, kNotice, "You were muzzled: too loud")) << trio.err(kBeta);

  struct Case {
    const char* srv;
    const char* capabilities;
    const char* user;
    bool muzzled;        // mute sends, else amy
    const char* answer;  // the one notice the sender reads
  };
  const std::vector<Case> cases = {
      {"gamma", "chat,im,search,browse,xfer", "carol", true, "permission denied"},
      {"alpha", "chat,search,browse,xfer", "cara", false, "user cara is not online"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.srv);
    auto peer = peer_of(each.srv, each.capabilities, each.user, *amy);
    ASSERT_TRUE(peer) << trio.err(kBeta);
    LoopbackFrameConnection& sender = each.muzzled ? *mute : *amy;
    const std::string user = each.user;
    const std::string self = each.muzzled ? "mute" : "amy";
    ASSERT_TRUE(sender.send(kPrivateMessage, user + " are you there"));
    const auto answer = sender.next_matching(
        [](const LoopbackFrame& f) {
          return f.type == kNotice && (f.payload == "permission denied" || f.payload.ends_with(" is not online"));
        },
        kWait);
    if (!answer) {
      ADD_FAILURE() << "no answer\n" << trio.err(kBeta);
      continue;
    }
    EXPECT_EQ(answer->payload, each.answer);
    // Nothing follows it: the frames of one answer go out together, so the sender's own whois
    // asked after it comes back with no MsgServ notice before it.
    ASSERT_TRUE(sender.send(kWhois, self));
    std::vector<LoopbackFrame> after;
    ASSERT_TRUE(sender.next_matching(
        [&](const LoopbackFrame& f) {
          after.push_back(f);
          return f.type == kWhoisAnswer;
        },
        kWait))
        << trio.err(kBeta);
    for (const auto& f : after) EXPECT_FALSE(f.type == kPrivateMessage && f.payload.starts_with("MsgServ ")) << f.payload;
    // A peer that takes messages gets the next one first: the refused one never went.
    if (each.muzzled) {
      ASSERT_TRUE(amy->send(kPrivateMessage, user + " after the refusal"));
      const auto first = peer->next_matching(
          [](const LoopbackFrame& f) { return f.type == kGuildPrivateMessage || f.type == kGuildRelayed; }, kWait);
      ASSERT_TRUE(first) << trio.err(kBeta);
      EXPECT_EQ(first->payload, "beta " + user + " amy after the refusal");
    }
  }
  const auto stopped = trio[kBeta].process->finish_while_signalling(SIGTERM);
  EXPECT_EQ(stopped.exit_code, 0) << stopped.err;
  EXPECT_EQ(stored_offline_messages(trio[kBeta].root), "");
}

}  // namespace
}  // namespace guild_message_refusals_end_to_end
}  // namespace korvane::test_helpers
