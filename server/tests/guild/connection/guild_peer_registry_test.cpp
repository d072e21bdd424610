#include "guild/connection/guild_peer_registry.hpp"

#include "guild/connection/guild_cluster.hpp"
#include "guild_connection_fixture.hpp"

namespace korvane::guild {
namespace {

// One connection as registration receives it, with the ends the test keeps.
struct Attempt {
  GuildPeerQueue queue = new_guild_peer_queue();
  rt::watch::Receiver<std::optional<GuildCloseRequest>> close;
  GuildConnectionParts parts;

  Attempt()
      : Attempt(rt::watch::channel<std::optional<GuildCloseRequest>>(std::nullopt)) {}

 private:
  explicit Attempt(std::pair<GuildCloseSender, rt::watch::Receiver<std::optional<GuildCloseRequest>>> signal)
      : close(std::move(signal.second)),
        parts{queue.sender, std::move(signal.first), std::make_shared<GuildQueryTable>()} {}
};

GuildPeerIdentity identity_of(std::string name, std::string initiator, std::string abbreviation = "-") {
  return GuildPeerIdentity{name, name, std::move(initiator), std::move(abbreviation), {0, 1, 2, 3, 4},
                           GuildDirection::Inbound};
}

std::optional<std::uint8_t> close_code(const rt::watch::Receiver<std::optional<GuildCloseRequest>>& close) {
  const auto request = close.borrow();
  if (!request) return std::nullopt;
  return request->code;
}

class GuildPeerRegistryTest : public GuildConnectionFixture {};

TEST_F(GuildPeerRegistryTest, ARegistrationIsRefusedWithTheCodeOfWhatKeepsThePeerOut) {
  struct Case {
    std::string name;
    std::string peer;
    GuildClusterState cluster;
    std::uint8_t code;
  };
  const Case cases[] = {
      {"unknown peer", "nobody", {}, 4},
      {"disabled peer", "gamma", {}, 7},
      {"ineligible cluster", "alpha", {{}, {"other"}}, 14},
      {"peer of the own cluster", "alpha", {{"ALPHA"}, {}}, 13},
  };
  for (const auto& c : cases) {
    auto service = make({stored_peer("alpha"), stored_peer("gamma", false)});
    (void)service->cluster().with([&](GuildClusterState& state) { state = c.cluster; });
    Attempt attempt;
    auto registered = register_guild_peer_connection(*service, identity_of(c.peer, c.peer), std::move(attempt.parts));
    ASSERT_FALSE(registered) << c.name;
    EXPECT_EQ(registered.error(), c.code) << c.name;
    EXPECT_TRUE(drain(attempt.queue.receiver).empty()) << c.name;
  }
}

TEST_F(GuildPeerRegistryTest, ARegisteredConnectionGetsTheInitialExchangeAndAResetEntry) {
  auto service = make({stored_peer("Alpha")});
  (void)service->cluster().with([](GuildClusterState& state) { state.cluster_servers = {"beta2"}; });
  with_entry(*service, "alpha", [](GuildPeerEntry& entry) {
    entry.consecutive_failures = 5;
    entry.last_error = "connect-failed";
    entry.retry_time = 99;
    entry.dialing = true;
    return 0;
  });
  Attempt attempt;
  auto registered = register_guild_peer_connection(*service, identity_of("alpha", "alpha", "-"), std::move(attempt.parts));
  ASSERT_TRUE(registered);
  EXPECT_EQ(*registered, 1u);
  const auto exchange = drain(attempt.queue.receiver);
  ASSERT_EQ(exchange.size(), 2u);
  EXPECT_EQ(std::get<ServerList>(exchange[0]), (ServerList{"beta", {"beta2"}}));
  EXPECT_EQ(std::get<UserCount>(exchange[1]), (UserCount{"beta", 0}));
  // The limits grew by what the exchange took.
  EXPECT_GT(attempt.queue.sender.hard_limit(), kGuildHardQueueLimit);
  with_entry(*service, "alpha", [](GuildPeerEntry& entry) {
    EXPECT_TRUE(entry.live);
    EXPECT_EQ(entry.consecutive_failures, 0u);
    EXPECT_FALSE(entry.last_error);
    EXPECT_FALSE(entry.retry_time);
    EXPECT_FALSE(entry.dialing);
    EXPECT_EQ(entry.config.remote_abbreviation, "");
    return 0;
  });
}

TEST_F(GuildPeerRegistryTest, OfTwoConnectionsOfOnePeerTheOneDialledByTheLowerNameStays) {
  struct Case {
    std::string existing, incoming;
    bool incoming_wins;
  };
  const Case cases[] = {
      {"beta", "alpha", true},
      {"alpha", "beta", false},
      {"alpha", "alpha", true},  // a peer that reconnects replaces its old connection
      {"alph", "alpha", false},  // a proper prefix sorts first
  };
  for (const auto& c : cases) {
    auto service = make({stored_peer("alpha")});
    Attempt first;
    ASSERT_TRUE(register_guild_peer_connection(*service, identity_of("alpha", c.existing), std::move(first.parts)));
    Attempt second;
    auto registered = register_guild_peer_connection(*service, identity_of("alpha", c.incoming), std::move(second.parts));
    if (c.incoming_wins) {
      ASSERT_TRUE(registered) << c.incoming;
      EXPECT_EQ(*registered, 2u);
      EXPECT_EQ(close_code(first.close), 6) << c.incoming;
      EXPECT_EQ(first.close.borrow()->reason, "duplicate");
      EXPECT_EQ(with_entry(*service, "alpha", [](GuildPeerEntry& e) { return e.live->generation; }), 2u);
    } else {
      ASSERT_FALSE(registered) << c.incoming;
      EXPECT_EQ(registered.error(), 6);
      EXPECT_FALSE(close_code(first.close)) << c.incoming;
    }
  }
}

TEST_F(GuildPeerRegistryTest, AnOldConnectionsEndLeavesTheNewerOneAlone) {
  auto service = make({stored_peer("alpha")});
  Attempt first;
  ASSERT_TRUE(register_guild_peer_connection(*service, identity_of("alpha", "alpha"), std::move(first.parts)));
  Attempt second;
  ASSERT_TRUE(register_guild_peer_connection(*service, identity_of("alpha", "alpha"), std::move(second.parts)));
  record_guild_peer_disconnect(*service, "alpha", true, 1, {"duplicate", GuildReasonSource::Local, 1, 6});
  with_entry(*service, "alpha", [](GuildPeerEntry& entry) {
    EXPECT_TRUE(entry.live);
    EXPECT_FALSE(entry.last_close_reason);
    return 0;
  });
  record_guild_peer_disconnect(*service, "alpha", true, 2, {"connection-lost", GuildReasonSource::Network, 1, 8});
  with_entry(*service, "alpha", [](GuildPeerEntry& entry) {
    EXPECT_FALSE(entry.live);
    EXPECT_EQ(entry.last_close_reason->detail, "connection-lost");
    return 0;
  });
}

TEST_F(GuildPeerRegistryTest, SendersReachTheSelectedPeersAndAskAnOverflowingOneToClose) {
  auto service = make({stored_peer("alpha"), stored_peer("gamma"), stored_peer("delta")});
  Attempt alpha, gamma;
  auto search_less = identity_of("gamma", "gamma");
  search_less.capabilities = {0, 1};
  ASSERT_TRUE(register_guild_peer_connection(*service, identity_of("alpha", "alpha"), std::move(alpha.parts)));
  ASSERT_TRUE(register_guild_peer_connection(*service, search_less, std::move(gamma.parts)));
  (void)drain(alpha.queue.receiver);
  (void)drain(gamma.queue.receiver);

  const auto keys = [](const std::vector<GuildPeerTarget>& targets) {
    std::vector<std::string> out;
    for (const auto& target : targets) out.push_back(target.key);
    return out;
  };
  EXPECT_EQ(keys(collect_guild_peer_targets(*service, kGuildAllPeers)), (std::vector<std::string>{"alpha", "gamma"}));
  EXPECT_EQ(keys(collect_guild_peer_targets(*service, 3)), (std::vector<std::string>{"alpha"}));

  // alpha's queue is full: it is asked to close, gamma still gets the frame.
  while (alpha.queue.sender.push_hard(protocol::Bytes::from_string(std::string(1 << 20, 'x')))) {
  }
  send_guild_message_to_peers(*service, collect_guild_peer_targets(*service, kGuildAllPeers), Ping{"7"});
  EXPECT_EQ(close_code(alpha.close), 9);
  EXPECT_EQ(alpha.close.borrow()->reason, "send-queue-overflow");
  EXPECT_EQ(drain(gamma.queue.receiver), (std::vector<GuildMessage>{Ping{"7"}}));
  EXPECT_FALSE(close_code(gamma.close));

  // A message that does not encode goes to nobody and drops nobody.
  send_guild_message_to_peers(*service, collect_guild_peer_targets(*service, kGuildAllPeers), Ping{"not one token"});
  EXPECT_TRUE(drain(gamma.queue.receiver).empty());
  EXPECT_FALSE(close_code(gamma.close));
}

TEST_F(GuildPeerRegistryTest, AServerListAndAFailureNoticeCountOnlyForTheCurrentGeneration) {
  auto service = make({stored_peer("alpha")});
  Attempt attempt;
  ASSERT_TRUE(register_guild_peer_connection(*service, identity_of("alpha", "alpha"), std::move(attempt.parts)));
  store_guild_peer_server_list(*service, "alpha", 7, {"old"});
  EXPECT_TRUE(with_entry(*service, "alpha", [](GuildPeerEntry& e) { return e.live->server_list.empty(); }));
  store_guild_peer_server_list(*service, "alpha", 1, {"a2", "a3"});
  EXPECT_EQ(with_entry(*service, "alpha", [](GuildPeerEntry& e) { return e.live->server_list; }),
            (std::vector<std::string>{"a2", "a3"}));

  with_entry(*service, "alpha", [](GuildPeerEntry& e) {
    e.live->pending_failures[{"joe", "bob"}] = 2;
    return 0;
  });
  EXPECT_FALSE(consume_guild_failure_suppression(*service, "alpha", 7, "joe", "bob"));
  EXPECT_TRUE(consume_guild_failure_suppression(*service, "alpha", 1, "joe", "bob"));
  EXPECT_TRUE(consume_guild_failure_suppression(*service, "alpha", 1, "joe", "bob"));
  EXPECT_FALSE(consume_guild_failure_suppression(*service, "alpha", 1, "joe", "bob"));
}

TEST_F(GuildPeerRegistryTest, AConnectRequestSetsTheFlagOfAKnownPeerOnly) {
  auto service = make({stored_peer("alpha")});
  EXPECT_TRUE(request_guild_peer_connect(*service, "ALPHA"));
  EXPECT_TRUE(with_entry(*service, "alpha", [](GuildPeerEntry& e) { return e.connect_now; }));
  EXPECT_FALSE(request_guild_peer_connect(*service, "nobody"));
}

}  // namespace
}  // namespace korvane::guild
