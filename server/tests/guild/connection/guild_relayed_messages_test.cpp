#include "guild/relay/guild_user_relay.hpp"

#include <stdexcept>
#include <tuple>

#include "commands/transfers/return_routes.hpp"
#include "state/channels/membership/registry/channel_registry.hpp"
#include "state/channels/store/channel_name.hpp"
#include "guild/connection/guild_message_dispatch.hpp"
#include "guild/relay/guild_presence_queries.hpp"
#include "guild/wire/guild_encoder.hpp"
#include "guild_connected_fixture.hpp"

namespace korvane::guild {
namespace {

// Client messages that users of the peer ab.example (shown as AB) relay to users of this server.
class GuildRelayedMessagesTest : public GuildConnectedFixture {
 protected:
  void SetUp() override {
    GuildConnectedFixture::SetUp();
    auto offline = std::make_shared<offline_messages::OfflineMessageServices>();
    auto channels = channel_membership::new_channel_registry(8192, protocol_text::ProtocolLocale::En);
    (void)channels.state->with([](channel_membership::ChannelRegistryState& state) {
      const std::tuple<std::string, std::string, bool> stored[] = {{"#Guild", "all welcome", true}, {"#Secret", "", false}};
      for (const auto& [name, topic, shared] : stored) {
        channel_membership::ChannelRecord record;
        record.name = name;
        record.topic = topic;
        record.is_private = !shared;
        state.channels.emplace(channel::channel_key(name).value(), std::move(record));
      }
    });
    ASSERT_FALSE(service->user_relay().fill(std::make_shared<const GuildUserRelay>(
        offline, nullptr,
        GuildRelayHandles{routes, nullptr, std::make_shared<const channel_membership::ChannelRegistry>(channels)})));
    announce(online("bob"));
  }

  std::vector<GuildMessage> from_peer(const GuildMessage& message, std::vector<std::uint8_t> capabilities = {0, 1, 2, 3, 4}) {
    return from_ab(message, std::move(capabilities));
  }

  static GuildMessage relayed(std::uint16_t code, std::string body, std::uint32_t address = 0, std::uint16_t port = 0) {
    return RelayedMessage{"ab.example", code, "bob", address, port, std::move(body)};
  }
  static GuildMessage failed(std::uint16_t code, std::string target, std::uint8_t reason) {
    return RelayFailure{"beta", code, "bob", std::move(target), reason};
  }

  std::shared_ptr<p2p_transfer::ReturnRouteTable> routes = std::make_shared<p2p_transfer::ReturnRouteTable>();
};

TEST_F(GuildRelayedMessagesTest, NoticesReachTheTargetUnderTheOriginsDisplayName) {
  log_in("alice");
  const auto ivy = log_in("ivy");
  ASSERT_TRUE(registry->add_ignored_name(ivy, "bob", std::nullopt));
  const PeerCase cases[] = {
      {"ping with text", relayed(751, "alice 12"), {}, "alice", {"751 bob 12"}},
      {"pong without text", relayed(752, "alice"), {}, "alice", {"752 bob"}},
      {"data-port error", relayed(626, "Alice"), {}, "alice", {"626 bob"}},
      {"ping from an ignored user", relayed(751, "ivy 1"), {failed(751, "ivy", 2)}, "ivy", {}},
      {"pong from an ignored user", relayed(752, "ivy 1"), {}, "ivy", {"752 bob 1"}},
      {"ping to nobody", relayed(751, "nobody"), {failed(751, "nobody", 1)}, "alice", {}},
  };
  expect_peer_cases(cases);
}

TEST_F(GuildRelayedMessagesTest, BadRelaysAreAnsweredAndReachNobody) {
  log_in("alice");
  auto queue = new_guild_peer_queue();
  GuildPeerLink link{"ab.example", "ab.example", std::string("AB"), {0, 1, 2, 3, 4}, 1, queue.sender,
                     std::make_shared<GuildQueryTable>()};
  struct Case {
    std::string what;
    std::string payload;
    std::vector<GuildMessage> answers;
  };
  const Case cases[] = {
      {"a code without a slot", "ab.example 205 bob 0 0 alice x", {failed(205, "alice", 8)}},
      {"a code without a slot, no target", "ab.example 205 bob 0 0  x", {ErrorReport{9080, 6, ""}}},
      {"a body that does not parse", "ab.example 619 bob 0 0 alice", {ErrorReport{9080, 6, ""}}},
      {"a sender never announced", "ab.example 751 zed 0 0 alice", {ErrorReport{9080, 13, ""}}},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(rt::block_on(runtime, handle_guild_message(*service, link, 9080, c.payload)));
    EXPECT_EQ(drain(queue.receiver), c.answers) << c.what;
    EXPECT_TRUE(received("alice").empty()) << c.what;
  }
}

TEST_F(GuildRelayedMessagesTest, AnInvitationNamesAKnownChannelAsStoredAndNeverOneThatIsNotShared) {
  log_in("alice");
  struct Case {
    std::string what;
    std::string body;
    std::vector<GuildMessage> answers;
    std::string invite;  // the 430 after the notice; empty: nothing reaches alice
  };
  const Case cases[] = {
      {"a known channel", "alice #guild", {}, "430 bob #Guild \"all welcome\" 0 0"},
      {"a channel unknown here", "alice #Elsewhere", {}, "430 bob #Elsewhere \"\" 0 0"},
      {"a private channel", "alice #secret", {failed(430, "alice", 12)}, ""},
      {"nobody", "nobody #Guild", {failed(430, "nobody", 1)}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(from_peer(relayed(430, c.body)), c.answers) << c.what;
    const auto frames = received("alice");
    if (c.invite.empty()) {
      EXPECT_TRUE(frames.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(frames.size(), 2U) << c.what;
    EXPECT_TRUE(frames[0].starts_with("404 ")) << frames[0];
    EXPECT_NE(frames[0].find("bob"), std::string::npos) << frames[0];
    EXPECT_EQ(frames[1], c.invite) << c.what;
  }
}

TEST_F(GuildRelayedMessagesTest, AQueueLimitReachesTheRequesterAs620) {
  log_in("alice");
  EXPECT_TRUE(from_peer(relayed(619, "alice \"a b.mp3\" 3")).empty());
  EXPECT_TRUE(from_peer(relayed(619, "alice \"c.mp3\"")).empty());
  EXPECT_EQ(received("alice"), (std::vector<std::string>{"620 bob \"a b.mp3\" 0 3", "620 bob \"c.mp3\" 0 0"}));
  EXPECT_EQ(from_peer(relayed(619, "nobody \"a.mp3\" 3")), std::vector<GuildMessage>{failed(619, "nobody", 1)});
  // A peer without xfer may not relay it.
  const std::vector<GuildMessage> refused{ErrorReport{9080, 8, ""}};
  EXPECT_EQ(from_peer(relayed(619, "alice \"a.mp3\" 3"), {0, 1}), refused);
  EXPECT_TRUE(received("alice").empty());
}

TEST_F(GuildRelayedMessagesTest, DirectBrowseCarriesTheEndpointUnlessBothSidesAreFirewalled) {
  log_in_at("open", 1, 6699);
  log_in_at("closed", 2, 0);
  const PeerCase cases[] = {
      {"request to a session with a data port", relayed(640, "open", 167772161, 0), {}, "open", {"640 bob"}},
      {"request to a firewalled session", relayed(640, "closed", 167772161, 6699), {}, "closed",
       {"640 bob 167772161 6699"}},
      {"both firewalled", relayed(640, "closed", 167772161, 0), {failed(640, "closed", 16)}, "closed", {}},
      {"both firewalled, origin address unknown", relayed(640, "closed", 0, 0), {}, "closed", {"640 bob 0 0"}},
      {"accept", relayed(641, "open", 167772161, 0), {}, "open", {"641 bob 167772161 0"}},
      {"request to nobody", relayed(640, "nobody", 1, 1), {failed(640, "nobody", 1)}, "open", {}},
  };
  expect_peer_cases(cases);
}

TEST_F(GuildRelayedMessagesTest, APeersRelayFailureBecomesANoticeForTheSender) {
  log_in("alice");
  struct Case {
    std::string what;
    GuildMessage failure;
    std::string frame_start;
  };
  const Case cases[] = {
      {"a ping", RelayFailure{"ab.example", 751, "alice", "bob", 1}, "404 "},
      {"a direct browse, firewalled", RelayFailure{"ab.example", 640, "alice", "bob", 16}, "642 bob \""},
      {"a direct browse accept, not online", RelayFailure{"ab.example", 641, "alice", "bob", 1}, "642 bob \""},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(from_peer(c.failure).empty()) << c.what;
    const auto frames = received("alice");
    ASSERT_EQ(frames.size(), 1U) << c.what;
    EXPECT_TRUE(frames[0].starts_with(c.frame_start)) << c.what << ": " << frames[0];
    EXPECT_NE(frames[0].find("bob"), std::string::npos) << c.what;
  }
}

// A capability counts while a connected peer announced it; a stored peer that is not connected
// and a poisoned table count for nothing.
TEST_F(GuildRelayedMessagesTest, APeerWithACapabilityIsOneThatIsConnectedAndAnnouncedIt) {
  auto peer = connect("ab.example", {0, 2});
  struct Case {
    std::uint8_t capability;
    bool found;
  };
  const Case cases[] = {{0, true}, {2, true}, {1, false}, {4, false}};
  for (const auto& c : cases) EXPECT_EQ(guild_has_peer_with_capability(*service, c.capability), c.found) << int(c.capability);
  EXPECT_ANY_THROW(
      (void)with_guild_peer_table(*service, [](GuildPeerTable&) -> bool { throw std::runtime_error("poisoned"); }));
  EXPECT_FALSE(guild_has_peer_with_capability(*service, 0));
}

TEST_F(GuildRelayedMessagesTest, WithoutTheHookEveryRelayIsAnsweredAsUnavailable) {
  service = make({stored_peer("ab.example")});
  ASSERT_TRUE(service->presence().attach_peer("ab.example", "ab.example", std::string("AB"), 1));
  announce(online("bob"));
  EXPECT_EQ(from_peer(relayed(751, "alice")), std::vector<GuildMessage>{failed(751, "alice", 3)});
}

}  // namespace
}  // namespace korvane::guild
