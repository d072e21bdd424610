#include "links/runtime/link_sends.hpp"

#include <gtest/gtest.h>

#include "link_state_fixture.hpp"
#include "message_types.hpp"

namespace korvane::server_link {
namespace {

using testing::frame;
using testing::LinkStateFixture;
using State = LinkSessionState;

TEST(SendFrameOnLinkRoute, SendsToThePeerOrRelaysThroughIt) {
  LinkStateFixture f;
  f.add_session("[a]:1", 10, State::Synchronized, 5);
  f.add_behind("[a]:1", 30);
  f.add_session("[b]:1", 20, State::AwaitingCommit, 6);
  EXPECT_TRUE(send_frame_on_link_route(f.state, 10, 5, 99, frame(205, "x hi")));
  EXPECT_TRUE(send_frame_on_link_route(f.state, 30, 5, 99, frame(205, "x hi")));
  EXPECT_EQ(f.drain("[a]:1"), (std::vector<std::pair<std::uint16_t, std::string>>{
                                  {205, "x hi"}, {protocol::kLinkRelayType, "30 99 205 x hi"}}));
  struct Case {
    std::string name;
    std::int32_t link_id;
    LinkGeneration generation;
  };
  const Case refused[] = {{"awaiting commit", 20, 6}, {"other generation", 10, 4}, {"unknown id", 77, 5}};
  for (const auto& c : refused) {
    EXPECT_FALSE(send_frame_on_link_route(f.state, c.link_id, c.generation, 99, frame(205, "x"))) << c.name;
  }
  EXPECT_TRUE(f.drain("[b]:1").empty());
  EXPECT_TRUE(f.session("[b]:1").outbox.empty());
  f.receivers.clear();  // the writers are gone
  EXPECT_FALSE(send_frame_on_link_route(f.state, 10, 5, 99, frame(205, "x")));
}

TEST(QueryLinkSessionDialect, AnswersOnlyForASynchronizedSessionOfTheGeneration) {
  LinkStateFixture f;
  f.add_session("[a]:1", 10, State::Synchronized, 5);
  f.session("[a]:1").text_mode = 0;
  f.add_session("[b]:1", 20, State::AwaitingCommit, 6);
  f.session("[b]:1").text_mode = 0;
  EXPECT_EQ(query_link_session_dialect(f.state, 10, 5), 0);
  EXPECT_EQ(query_link_session_dialect(f.state, 10, 4), 2);
  EXPECT_EQ(query_link_session_dialect(f.state, 20, 6), 2);
}

TEST(SendLinkRequest, WaitsOutTheSettleTimeAndABusyWriter) {
  const auto now = LinkClock::now();
  LinkStateFixture f;
  f.add_session("[a]:1", 10, State::Synchronized, 5, now - std::chrono::seconds(59));
  f.add_session("[b]:1", 20, State::Synchronized, 6, now - std::chrono::seconds(60));
  f.add_behind("[b]:1", 30);
  const auto refusal = [&](std::int32_t id, LinkGeneration generation) -> std::optional<LinkRequestRefusal> {
    auto outcome = send_link_request(f.state, id, generation, 99, frame(10120, "x"), now);
    if (auto* refused = std::get_if<LinkRequestRefusal>(&outcome)) return *refused;
    return std::nullopt;
  };
  EXPECT_EQ(refusal(10, 5), LinkRequestRefusal::Busy);
  EXPECT_EQ(refusal(20, 6), std::nullopt);
  EXPECT_EQ(f.drain("[b]:1"), (std::vector<std::pair<std::uint16_t, std::string>>{{protocol::kLinkRoutedType, "10120 99 x"}}));
  EXPECT_EQ(refusal(30, 6), LinkRequestRefusal::NoRoute);
  EXPECT_EQ(refusal(20, 7), LinkRequestRefusal::NoRoute);
  f.session("[b]:1").egress->pending = 1;
  EXPECT_EQ(refusal(20, 6), LinkRequestRefusal::Busy);
  f.session("[b]:1").egress->pending = 0;
  f.session("[b]:1").outbound.reset();
  EXPECT_EQ(refusal(20, 6), LinkRequestRefusal::Closed);
}

// A peer of this build is asked to withdraw at once, young session or busy writer, and its
// session keeps the end it was asked for; any other peer is not sent it this way.
TEST(SendWithdrawalToOwnBuild, GoesOutAtOnceOnlyToAPeerOfThisBuildAndKeepsTheEnd) {
  const auto now = LinkClock::now();
  LinkStateFixture f;
  f.add_session("[own]:1", 10, State::Synchronized, 5, now - std::chrono::seconds(1));
  f.session("[own]:1").reads_ordered_changes = true;
  f.session("[own]:1").egress->pending = 1;
  f.add_session("[other]:1", 20, State::Synchronized, 6, now - std::chrono::hours(1));
  const LinkEndReason end{LinkEndKind::OperatorDisconnect, "Admin", true};
  EXPECT_TRUE(link_peer_is_own_build(f.state, 10, 5));
  EXPECT_FALSE(link_peer_is_own_build(f.state, 10, 4));
  EXPECT_FALSE(link_peer_is_own_build(f.state, 20, 6));
  EXPECT_TRUE(std::holds_alternative<LinkRequestSent>(
      send_withdrawal_to_own_build(f.state, 10, 5, 99, frame(8027, ""), end, now)));
  EXPECT_EQ(f.drain("[own]:1"), (std::vector<std::pair<std::uint16_t, std::string>>{{protocol::kLinkRoutedType, "8027 99 "}}));
  ASSERT_TRUE(f.session("[own]:1").asked_end);
  EXPECT_EQ(f.session("[own]:1").asked_end->kind, LinkEndKind::OperatorDisconnect);
  EXPECT_EQ(f.session("[own]:1").asked_end->text, "Admin");
  const auto other = send_withdrawal_to_own_build(f.state, 20, 6, 99, frame(8027, ""), end, now);
  EXPECT_TRUE(std::holds_alternative<LinkRequestRefusal>(other));
  EXPECT_FALSE(f.session("[other]:1").asked_end);
  EXPECT_TRUE(f.drain("[other]:1").empty());
}

// A kill's withdrawal goes to the peer itself on its own, to any peer, young session or busy
// writer, and its session keeps the end; a server behind the peer, another generation or a
// session not synchronized is not sent it.
TEST(SendLinkKill, GoesOnItsOwnToThePeerItselfAndKeepsTheEnd) {
  const auto now = LinkClock::now();
  LinkStateFixture f;
  f.add_session("[a]:1", 10, State::Synchronized, 5, now - std::chrono::seconds(1));
  f.session("[a]:1").egress->pending = 1;
  f.add_behind("[a]:1", 30);
  f.add_session("[b]:1", 20, State::AwaitingCommit, 6, now - std::chrono::hours(1));
  const LinkEndReason end{LinkEndKind::OperatorDisconnect, "alice"};
  EXPECT_TRUE(std::holds_alternative<LinkRequestSent>(send_link_kill(f.state, 10, 5, frame(8027, "alice"), end, now)));
  EXPECT_EQ(f.drain("[a]:1"), (std::vector<std::pair<std::uint16_t, std::string>>{{8027, "alice"}}));
  ASSERT_TRUE(f.session("[a]:1").asked_end);
  EXPECT_EQ(f.session("[a]:1").asked_end->kind, LinkEndKind::OperatorDisconnect);
  EXPECT_EQ(f.session("[a]:1").asked_end->text, "alice");
  struct Case {
    std::string name;
    std::int32_t link_id;
    LinkGeneration generation;
  };
  const Case refused[] = {{"behind the peer", 30, 5}, {"other generation", 10, 4}, {"awaiting commit", 20, 6}};
  for (const auto& c : refused) {
    const auto outcome = send_link_kill(f.state, c.link_id, c.generation, frame(8027, "alice"), end, now);
    EXPECT_EQ(std::get_if<LinkRequestRefusal>(&outcome) != nullptr, true) << c.name;
  }
  EXPECT_TRUE(f.drain("[a]:1").empty());
  EXPECT_FALSE(f.session("[b]:1").asked_end);
}

TEST(LinkIsBusy, FollowsStateAgeAndTheWriter) {
  const auto now = LinkClock::now();
  LinkStateFixture f;
  f.add_session("[young]:1", 1, State::Synchronized, 1, now - std::chrono::seconds(10));
  f.add_session("[syncing]:1", 2, State::InitialSync, 1, now - std::chrono::hours(2));
  f.add_session("[old]:1", 3, State::Synchronized, 1, now - std::chrono::hours(2));
  EXPECT_TRUE(link_is_busy(f.state, 1, now));
  EXPECT_TRUE(link_is_busy(f.state, 2, now));
  EXPECT_FALSE(link_is_busy(f.state, 3, now));
  f.session("[old]:1").egress->blocked = 1;
  EXPECT_TRUE(link_is_busy(f.state, 3, now));
  EXPECT_FALSE(link_is_busy(f.state, 99, now));
}

TEST(PeerNames, ClaimableAndInUse) {
  LinkStateFixture f;
  f.add_session("[live]:1", 1, State::Synchronized);
  f.add_session("[gone]:1", 2, State::Displaced);
  f.state.topology.claimed_peer_names.insert("[free]:1");
  f.state.topology.claimed_peer_names.insert("[pending]:1");
  f.state.pending_peers["[pending]:1"] = PendingLinkPeer{};
  f.state.topology.names_by_peer["[live]:1"].insert("[behind]:1");
  f.state.topology.claimed_peer_names.insert("[behind]:1");
  struct Case {
    std::string name;
    bool claimable;
    std::uint8_t in_use;
  };
  const Case cases[] = {
      {"[free]:1", true, 0},     {"[unclaimed]:1", false, 0}, {"[pending]:1", false, 1},
      {"[live]:1", false, 1},    {"[gone]:1", true, 0},       {"[behind]:1", false, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(peer_name_is_claimable(f.state, c.name), c.claimable) << c.name;
    EXPECT_EQ(peer_name_in_use(f.state, c.name), c.in_use) << c.name;
  }
}

TEST(PrepareLinkBroadcast, AddressBansReachOnlyKorvanePeers) {
  LinkStateFixture f;
  f.add_session("[a]:1", 1, State::Synchronized);
  f.add_session("[k]:1", 2, State::Synchronized);
  f.session("[k]:1").dialect = 1;
  f.add_session("[s]:1", 3, State::InitialSync);
  const auto peers = [](const std::optional<std::vector<LinkDelivery>>& deliveries) {
    std::vector<LinkGeneration> generations;
    for (const auto& delivery : *deliveries) generations.push_back(delivery.generation);
    return generations.size();
  };
  EXPECT_EQ(peers(prepare_link_broadcast(f.state, 7, frame(8022, "*!10.0.0.0/8 op"))), 1u);
  EXPECT_EQ(peers(prepare_link_broadcast(f.state, 7, frame(8022, "bob!* op"))), 2u);
  auto deliveries = prepare_link_broadcast(f.state, 7, frame(205, "bob hi"));
  flush_link_outbox(std::move(*deliveries));
  EXPECT_EQ(f.drain("[k]:1"), (std::vector<std::pair<std::uint16_t, std::string>>{{protocol::kLinkRoutedType, "205 7 bob hi"}}));
  f.state.max_frame_length = 8;
  EXPECT_FALSE(prepare_link_broadcast(f.state, 7, frame(205, "bob hi")));
}

TEST(PrepareLinkEnvelope, GoesToTheServingPeerWithoutARelay) {
  LinkStateFixture f;
  f.add_session("[a]:1", 10, State::Synchronized, 3);
  f.add_behind("[a]:1", 30);
  auto deliveries = prepare_link_envelope(f.state, 7, frame(8018, "r"), 30, 3);
  ASSERT_TRUE(deliveries);
  flush_link_outbox(std::move(*deliveries));
  EXPECT_EQ(f.drain("[a]:1"), (std::vector<std::pair<std::uint16_t, std::string>>{{protocol::kLinkRoutedType, "8018 7 r"}}));
  EXPECT_FALSE(prepare_link_envelope(f.state, 7, frame(8018, "r"), 30, 4));
  const auto route = prepare_link_route_message(f.state, 30, 3, 7, frame(8018, "r"));
  ASSERT_TRUE(route);
  EXPECT_EQ(route->message.frame.type, protocol::kLinkRelayType);
}

TEST(PrepareLinkFanout, LeavesOutExcludedAndUnsynchronizedPeers) {
  LinkStateFixture f;
  f.add_session("[a]:1", 1, State::Synchronized, 1);
  f.add_session("[b]:1", 2, State::Synchronized, 2);
  f.add_session("[c]:1", 3, State::AwaitingCommit, 3);
  auto fanout = prepare_link_fanout(f.state, {frame(8010, "x"), frame(8010, "y")}, {"[a]:1"});
  ASSERT_TRUE(fanout);
  EXPECT_EQ(fanout->frames.size(), 2u);
  ASSERT_EQ(fanout->targets.size(), 1u);
  EXPECT_EQ(fanout->targets[0].first, 2u);
  f.state.max_frame_length = 0;
  EXPECT_FALSE(prepare_link_fanout(f.state, {frame(8010, "x")}, {}));
}

TEST(LinkEgress, RaisesTheOverflowOnceAboveTheCap) {
  LinkEgress egress;
  auto watch = egress.overflow_signal.subscribe();
  egress.add_queued(kLinkQueuedBytesCap);
  EXPECT_FALSE(egress.overflow.load());
  egress.add_queued(1);
  EXPECT_TRUE(egress.overflow.load());
  EXPECT_TRUE(watch.has_changed().value());
  egress.subtract_written(kLinkQueuedBytesCap + 5);
  EXPECT_EQ(egress.queued_bytes.load(), 0u);
}

}  // namespace
}  // namespace korvane::server_link
