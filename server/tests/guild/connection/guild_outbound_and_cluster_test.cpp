#include "guild/connection/guild_cluster.hpp"
#include "guild/connection/guild_outbound_task.hpp"
#include "guild/connection/guild_peer_registry.hpp"
#include "guild_connection_fixture.hpp"

#include <vector>

namespace korvane::guild {
namespace {

class GuildOutboundTest : public GuildConnectionFixture {
 protected:
  GuildDialDecision decide(GuildService& service, std::string_view key = "alpha") {
    const auto wake = with_entry(service, key, [](GuildPeerEntry& e) { return e.wake; });
    return next_guild_dial_decision(service, key, wake);
  }
  static GuildDialDecision dial(std::uint64_t delay) { return {GuildDialDecisionKind::Dial, delay}; }
  static constexpr GuildDialDecision kWait{GuildDialDecisionKind::Wait, 0};
  static constexpr GuildDialDecision kStop{GuildDialDecisionKind::Stop, 0};
};

// A dial the peer did not answer at all (nothing listening yet) is tried again within seconds at
// first; every other network failure backs off from half a minute. Both end at ten minutes.
TEST_F(GuildOutboundTest, NetworkFailuresBackOffFromThirtySecondsToTenMinutes) {
  struct Case {
    const char* detail;
    std::vector<std::uint64_t> delays;  // after the first, second, ... consecutive failure
  };
  const Case cases[] = {
      {"handshake-timeout", {30, 60, 120, 240, 480, 600, 600}},
      {"read-failed", {30, 60, 120, 240, 480, 600}},
      {"connect-failed", {1, 2, 4, 8, 16, 30, 60, 120, 240, 480, 600, 600}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail);
    auto service = make({stored_peer("alpha")});
    EXPECT_EQ(decide(*service), dial(0));  // never dialled: at once
    for (std::size_t failures = 1; failures <= c.delays.size(); ++failures) {
      ASSERT_TRUE(take_guild_dial_plan(*service, "alpha"));
      record_guild_dial_outcome(*service, "alpha", GuildDisconnectReason{c.detail, GuildReasonSource::Network, 1, 8});
      EXPECT_EQ(decide(*service), dial(c.delays[failures - 1])) << failures;
      EXPECT_TRUE(with_entry(*service, "alpha", [](GuildPeerEntry& e) { return e.retry_time.has_value(); }));
    }
  }
  EXPECT_EQ(guild_backoff_seconds(0), 30u);
  EXPECT_EQ(guild_backoff_seconds(4294967295u), 600u);
  EXPECT_EQ(guild_refused_connect_backoff_seconds(4294967295u), 600u);
}

TEST_F(GuildOutboundTest, HowTheLastAttemptEndedDecidesWhetherAndWhenTheTaskDialsAgain) {
  struct Case {
    std::uint8_t code;
    bool auto_reconnect;
    GuildDialDecision decision;
  };
  const Case cases[] = {
      {1, true, dial(1800)}, {5, true, kWait},  {6, true, kWait},  {2, true, kWait}, {10, true, kWait},
      {4, true, dial(30)},   {9, true, dial(30)}, {200, true, dial(30)}, {8, false, kWait},
  };
  for (const auto& c : cases) {
    auto service = make({stored_peer("alpha", true, c.auto_reconnect)});
    ASSERT_TRUE(take_guild_dial_plan(*service, "alpha"));
    record_guild_dial_outcome(*service, "alpha", GuildDisconnectReason{"refused", GuildReasonSource::Remote, 1, c.code});
    EXPECT_EQ(decide(*service), c.decision) << int(c.code);
    // A connect request dials at once whatever the last end was.
    EXPECT_TRUE(request_guild_peer_connect(*service, "alpha"));
    EXPECT_EQ(decide(*service), dial(0)) << int(c.code);
  }
}

TEST_F(GuildOutboundTest, ThePeerIsNotDialledWhileAnythingElseHoldsItBack) {
  auto service = make({stored_peer("alpha"), stored_peer("off", false)});
  EXPECT_EQ(decide(*service, "off"), kWait);
  // An entry deleted and added again has a new wake-up handle: the old task stops.
  EXPECT_EQ(next_guild_dial_decision(*service, "alpha", std::make_shared<rt::Notify>()), kStop);
  EXPECT_EQ(next_guild_dial_decision(*service, "nobody", std::make_shared<rt::Notify>()), kStop);
  // A dial under way, or an ineligible cluster even with a connect request.
  ASSERT_TRUE(take_guild_dial_plan(*service, "alpha"));
  EXPECT_FALSE(take_guild_dial_plan(*service, "alpha"));
  EXPECT_EQ(decide(*service), kWait);
  record_guild_dial_outcome(*service, "alpha", std::nullopt);
  (void)service->cluster().with([](GuildClusterState& state) { state.ineligible_servers = {"other"}; });
  EXPECT_TRUE(request_guild_peer_connect(*service, "alpha"));
  EXPECT_EQ(decide(*service), kWait);
  EXPECT_EQ(with_entry(*service, "alpha", [](GuildPeerEntry& e) { return *e.last_error; }), "cluster-ineligible");
  EXPECT_TRUE(with_entry(*service, "alpha", [](GuildPeerEntry& e) { return e.connect_now; }));
}

TEST(GuildClusterClassifyTest, KeepsValidNamesOnceAndMarksOtherSoftware) {
  const std::string long_name(64, 'n');
  const auto [cluster, ineligible] =
      classify_cluster_servers({{"One", "Korvane Server 1.1.6"}, {"one", "Other 1"}, {long_name, "Korvane Server 1.0"},
                                {"bare", "Korvane Server"}, {"foreign", "opennap 0.44"}});
  EXPECT_EQ(cluster, (std::vector<std::string>{"One", "bare", "foreign"}));
  EXPECT_EQ(ineligible, (std::vector<std::string>{"bare", "foreign"}));
}

class GuildClusterTest : public GuildConnectionFixture {
 protected:
  // A live connection of the peer whose close requests the receiver sees.
  rt::watch::Receiver<std::optional<GuildCloseRequest>> connect(GuildService& service, std::string name,
                                                                std::vector<std::string> servers = {}) {
    auto queue = new_guild_peer_queue();
    auto [sender, receiver] = rt::watch::channel<std::optional<GuildCloseRequest>>(std::nullopt);
    const GuildPeerIdentity identity{name, name, name, "-", {0, 1, 2, 3, 4}, GuildDirection::Inbound};
    auto generation = register_guild_peer_connection(
        service, identity, GuildConnectionParts{queue.sender, std::move(sender), std::make_shared<GuildQueryTable>()});
    EXPECT_TRUE(generation);
    store_guild_peer_server_list(service, name, generation.value_or(0), std::move(servers));
    receivers_.push_back(std::move(queue.receiver));
    return receiver;
  }
  std::vector<rt::mpsc::Receiver<GuildFrame>> receivers_;
};

TEST_F(GuildClusterTest, AnIneligibleClusterClosesEveryPeerOnceAndAnEligibleOneWakesThemAll) {
  auto service = make({stored_peer("alpha"), stored_peer("gamma")});
  auto alpha = connect(*service, "alpha");
  auto gamma = connect(*service, "gamma");
  evaluate_guild_cluster_eligibility(*service, {"beta2", "foreign"}, {"foreign"});
  EXPECT_EQ(alpha.borrow()->code, 14);
  EXPECT_EQ(gamma.borrow()->reason, "cluster-ineligible servers=foreign");
  evaluate_guild_cluster_eligibility(*service, {"beta2", "foreign"}, {"foreign"});
  EXPECT_EQ(written(), (std::vector<std::string>{"KORVANE_GUILD_CLUSTER_INELIGIBLE servers=foreign"}));

  with_entry(*service, "alpha", [](GuildPeerEntry& e) {
    e.consecutive_failures = 4;
    e.last_error = "cluster-ineligible";
    e.dialled_before = true;
    return 0;
  });
  evaluate_guild_cluster_eligibility(*service, {"beta2"}, {});
  EXPECT_EQ(written().back(), "KORVANE_GUILD_CLUSTER_ELIGIBLE");
  with_entry(*service, "alpha", [](GuildPeerEntry& e) {
    EXPECT_EQ(e.consecutive_failures, 0u);
    EXPECT_FALSE(e.last_error);
    EXPECT_FALSE(e.dialled_before);
    return 0;
  });
}

TEST_F(GuildClusterTest, APeerOfTheOwnClusterOrOfAnotherPeersClusterIsClosed) {
  auto service = make({stored_peer("alpha"), stored_peer("delta"), stored_peer("gamma")});
  auto alpha = connect(*service, "alpha", {"shared"});
  auto delta = connect(*service, "delta", {"beta"});
  auto gamma = connect(*service, "gamma", {"shared"});
  check_guild_same_cluster(*service);
  EXPECT_FALSE(alpha.borrow());
  EXPECT_EQ(delta.borrow()->reason, "same-cluster local peer=delta");
  EXPECT_EQ(gamma.borrow()->code, 13);
  EXPECT_EQ(gamma.borrow()->reason, "same-cluster peers=alpha,gamma");
  EXPECT_EQ(written(), (std::vector<std::string>{
                           "KORVANE_GUILD_SAME_CLUSTER peer=delta detail=same-cluster local peer=delta",
                           "KORVANE_GUILD_SAME_CLUSTER peer=gamma detail=same-cluster peers=alpha,gamma"}));
}

TEST_F(GuildClusterTest, AChangedClusterIsAnnouncedToEveryConnectedPeer) {
  auto service = make({stored_peer("alpha")});
  auto alpha = connect(*service, "alpha");
  (void)drain(receivers_[0]);
  evaluate_guild_cluster_eligibility(*service, {"beta2"}, {});
  EXPECT_EQ(drain(receivers_[0]), (std::vector<GuildMessage>{ServerList{"beta", {"beta2"}}}));
  EXPECT_FALSE(alpha.borrow());
}

}  // namespace
}  // namespace korvane::guild
