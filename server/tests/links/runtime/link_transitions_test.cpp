#include "links/runtime/link_transitions.hpp"

#include <gtest/gtest.h>

#include "link_state_fixture.hpp"
#include "links/runtime/link_topology.hpp"
#include "message_types.hpp"

namespace korvane::server_link {
namespace {

using testing::frame;
using testing::LinkStateFixture;
using State = LinkSessionState;
using Frames = std::vector<std::pair<std::uint16_t, std::string>>;

TEST(ReservePendingPeer, NeedsAClaimedFreeName) {
  LinkStateFixture f;
  EXPECT_FALSE(reserve_pending_peer(f.state, "[x]:1", 3));
  f.state.topology.claimed_peer_names.insert("[x]:1");
  EXPECT_TRUE(reserve_pending_peer(f.state, "[x]:1", 3));
  EXPECT_EQ(f.state.pending_peers.at("[x]:1").generation, 3u);
  EXPECT_FALSE(reserve_pending_peer(f.state, "[x]:1", 4));
}

TEST(AbortUnsynchronizedSession, DisplacesOnlyEarlySessionsButDropsTheReservation) {
  struct Case {
    State state;
    bool aborted;
  };
  const Case cases[] = {{State::Registered, true},     {State::InitialSync, true}, {State::AwaitingCommit, false},
                        {State::Synchronized, false},  {State::Displaced, false}};
  for (const auto& c : cases) {
    LinkStateFixture f;
    f.add_session("[a]:1", 10, c.state, 5);
    f.session("[a]:1").outbox.push_back(LinkOutboxItem{frame(8013, "u")});
    f.state.pending_peers["[a]:1"] = PendingLinkPeer{std::nullopt, 5, LinkDirection::Inbound};
    EXPECT_EQ(abort_unsynchronized_session(f.state, "[a]:1", 5), c.aborted);
    EXPECT_FALSE(f.state.pending_peers.contains("[a]:1"));
    if (!c.aborted) continue;
    EXPECT_EQ(f.session("[a]:1").state, State::Displaced);
    EXPECT_FALSE(f.session("[a]:1").outbound);
    EXPECT_TRUE(f.session("[a]:1").outbox.empty());
    EXPECT_FALSE(f.state.topology.server_name_by_link_id.contains(10));
  }
}

TEST(DisconnectLinkSessions, OneStaleItemChangesNothing) {
  struct Case {
    std::string name;
    LinkGeneration generation;
    State second_state;
    bool done;
  };
  const Case cases[] = {
      {"all live", 2, State::Synchronized, true},
      {"other generation", 9, State::Synchronized, false},
      {"already displaced", 2, State::Displaced, false},
  };
  for (const auto& c : cases) {
    LinkStateFixture f;
    f.add_session("[a]:1", 10, State::Synchronized, 1);
    f.add_session("[b]:1", 20, c.second_state, 2);
    auto watch = f.session("[a]:1").state_signal.subscribe();
    std::vector<LinkControlItem> items;
    items.push_back(LinkControlItem{"[a]:1", f.guard("[a]:1"), 1});
    items.push_back(LinkControlItem{"[b]:1", f.guard("[b]:1"), c.generation});
    EXPECT_EQ(disconnect_link_sessions(f.state, std::move(items)), c.done) << c.name;
    EXPECT_EQ(f.session("[a]:1").state, c.done ? State::Displaced : State::Synchronized) << c.name;
    EXPECT_EQ(f.state.topology.server_name_by_link_id.contains(10), !c.done) << c.name;
    EXPECT_EQ(watch.has_changed().value(), c.done) << c.name;
    // The guards went back with the items either way.
    EXPECT_TRUE(f.session("[a]:1").control->try_write().has_value()) << c.name;
    if (c.done) {
      EXPECT_EQ(f.guard("[a]:1")->state, State::Displaced);
    }
  }
}

TEST(MarkSession, AdvancesOnlyFromTheExpectedState) {
  LinkStateFixture f;
  f.add_session("[a]:1", 10, State::Registered, 1);
  EXPECT_FALSE(mark_session_awaiting_commit(f.state, LinkControlItem{"[a]:1", f.guard("[a]:1"), 1}));
  EXPECT_EQ(f.session("[a]:1").state, State::Registered);
  EXPECT_FALSE(mark_session_initial_sync(f.state, LinkControlItem{"[a]:1", f.guard("[a]:1"), 2}));
  EXPECT_TRUE(mark_session_initial_sync(f.state, LinkControlItem{"[a]:1", f.guard("[a]:1"), 1}));
  EXPECT_TRUE(mark_session_awaiting_commit(f.state, LinkControlItem{"[a]:1", f.guard("[a]:1"), 1}));
  EXPECT_EQ(f.session("[a]:1").state, State::AwaitingCommit);
  EXPECT_EQ(f.guard("[a]:1")->state, State::AwaitingCommit);
}

TEST(CommitPendingTopologyEntries, ReplacesAnEntryOfTheSameKeyKeepingItsQueue) {
  LinkStateFixture f;
  f.add_session("[a]:1", 10, State::AwaitingCommit, 1);
  auto& first_queue = f.add_session("[q1]:1", 11, State::Synchronized, 1);
  (void)first_queue;
  auto first_sender = *f.session("[q1]:1").outbound;
  auto second_sender = *f.session("[q1]:1").outbound;
  std::optional<std::vector<PendingTopologyTarget>> targets(std::in_place);
  targets->push_back(PendingTopologyTarget{
      "[a]:1", {PendingTopologyEntry{frame(8011, "old"), frame(8003, "old"), first_sender, 40, 1}}, 1});
  EXPECT_TRUE(commit_pending_topology_entries(f.state, targets));
  EXPECT_FALSE(targets);
  targets.emplace();
  targets->push_back(PendingTopologyTarget{
      "[a]:1", {PendingTopologyEntry{frame(8011, "new"), frame(8003, "new"), second_sender, 40, 2}}, 1});
  EXPECT_TRUE(commit_pending_topology_entries(f.state, targets));
  const auto& entries = f.session("[a]:1").pending_topology;
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].event_id, 2u);
  EXPECT_EQ(entries[0].event_frame.payload.view(), "new");

  std::optional<std::vector<PendingTopologyTarget>> stale(std::in_place);
  stale->push_back(PendingTopologyTarget{"[a]:1", {}, 9});
  EXPECT_FALSE(commit_pending_topology_entries(f.state, stale));
  std::optional<std::vector<PendingTopologyTarget>> none;
  EXPECT_TRUE(commit_pending_topology_entries(f.state, none));
}

TEST(CommitPreparedTopology, DeliversEntriesBeforeTheOutboxInOrder) {
  LinkStateFixture f;
  f.add_session("[a]:1", 10, State::AwaitingCommit, 7);
  f.add_session("[rival]:1", 20, State::Synchronized, 3);
  f.add_session("[x]:1", 30, State::Synchronized, 4);
  LinkOutboundSender a = *f.session("[a]:1").outbound;
  LinkOutboundSender x = *f.session("[x]:1").outbound;
  auto& session = f.session("[a]:1");
  session.pending_topology.push_back(PendingTopologyEntry{frame(8011, "e1"), frame(8003, "d1"), a, 1, 50});
  session.pending_topology.push_back(PendingTopologyEntry{frame(8011, "unnamed"), frame(8003, "dropped"), a, 2, 51});
  session.pending_topology.push_back(PendingTopologyEntry{frame(8004, "e2"), frame(8003, "d2"), x, 3, 52});
  for (const auto* text : {"o1", "o2", "o3"}) session.outbox.push_back(LinkOutboxItem{frame(8013, text)});
  f.session("[rival]:1").outbox.push_back(LinkOutboxItem{frame(8013, "kept")});

  PreparedTopology prepared{.peer_name = "[a]:1",
                            .events = {PendingTopologyEvent{52, frame(8004, "e2")}, PendingTopologyEvent{50, frame(8011, "e1")}},
                            .outbox_queues = {a, a, a},
                            .released_pending_names = {"[p]:1"},
                            .displaced = {},
                            .control_guard = f.guard("[a]:1"),
                            .message_generation = 7,
                            .topology = f.state.topology};
  prepared.displaced.push_back(LinkControlItem{"[rival]:1", f.guard("[rival]:1"), 3});
  prepared.topology.link_id_by_peer_name["[a]:1"] = 10;
  f.state.pending_peers["[p]:1"] = PendingLinkPeer{};

  const auto displaced = commit_prepared_topology(f.state, std::move(prepared));
  ASSERT_TRUE(displaced);
  EXPECT_EQ(*displaced, std::vector<LinkGeneration>{3});
  EXPECT_EQ(f.drain("[x]:1"), (Frames{{8003, "d2"}}));
  EXPECT_EQ(f.drain("[a]:1"), (Frames{{8003, "d1"}, {8013, "o1"}, {8013, "o2"}, {8013, "o3"}}));
  EXPECT_EQ(f.session("[a]:1").state, State::Synchronized);
  EXPECT_EQ(f.guard("[a]:1")->state, State::Synchronized);
  EXPECT_TRUE(f.session("[a]:1").pending_topology.empty());
  EXPECT_EQ(f.session("[rival]:1").state, State::Displaced);
  EXPECT_EQ(f.session("[rival]:1").outbox.size(), 1u);
  EXPECT_FALSE(f.state.pending_peers.contains("[p]:1"));
}

TEST(LinkTopologyOperations, ForgetAndAnnounce) {
  LinkStateFixture f;
  f.add_session("[a]:1", 10, State::Synchronized);
  f.add_session("[b]:1", 20, State::Synchronized);
  f.state.topology.alternate_link_id_by_peer_name["[a]:1"] = 20;
  forget_link_server_id(f.state, "[a]:1");
  EXPECT_FALSE(f.state.topology.alternate_link_id_by_peer_name.contains("[a]:1"));
  EXPECT_EQ(f.state.topology.server_name_by_link_id.at(20), "[b]:1");

  f.add_behind("[b]:1", 40);
  const std::vector<std::int32_t> through_b = {40};
  const std::vector<std::int32_t> unrouted = {41};
  EXPECT_FALSE(check_announced_link_ids(f.state, "[a]:1", through_b));
  EXPECT_TRUE(check_announced_link_ids(f.state, "[a]:1", unrouted));

  const std::vector<std::int32_t> three = {41, 42, 43};
  const std::vector<std::string> two = {"s1", "s2"};
  EXPECT_FALSE(prepare_peer_topology(f.state, "[a]:1", three, two, {}));
  EXPECT_FALSE(f.state.topology.names_by_peer.contains("[a]:1"));

  const std::vector<std::string> previous = {"[b]:1"};
  const std::vector<std::int32_t> one = {41};
  const std::vector<std::string> s1 = {"s1"};
  EXPECT_FALSE(prepare_peer_topology(f.state, "[stranger]:1", one, s1, previous));
  EXPECT_FALSE(f.state.topology.server_name_by_link_id.contains(40));
  EXPECT_FALSE(f.state.topology.announced_ids_by_peer.contains("[stranger]:1"));
  EXPECT_TRUE(prepare_peer_topology(f.state, "[a]:1", one, s1, {}));
  EXPECT_EQ(f.state.topology.names_by_peer.at("[a]:1"), std::set<std::string>{"s1"});

  f.state.topology.lowered_names_by_peer["[a]:1"] = {"hub"};
  f.state.topology.peer_by_lowered_name["hub"] = "[a]:1";
  forget_link_server_names(f.state, "[a]:1");
  EXPECT_TRUE(f.state.topology.peer_by_lowered_name.empty());
}

}  // namespace
}  // namespace korvane::server_link
