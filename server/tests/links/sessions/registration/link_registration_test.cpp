#include "links/sessions/registration/link_registration.hpp"

#include <functional>

#include <gtest/gtest.h>

namespace korvane::server_link {
namespace link_registration_tests {

constexpr std::int32_t kPeerId = 40;
const std::string kName = "[peer.example]:8888";

bool same_topology(const LinkTopology& a, const LinkTopology& b) {
  return a.claimed_peer_names == b.claimed_peer_names && a.server_name_by_link_id == b.server_name_by_link_id &&
         a.link_id_by_peer_name == b.link_id_by_peer_name &&
         a.alternate_link_id_by_peer_name == b.alternate_link_id_by_peer_name &&
         a.link_ids_by_peer == b.link_ids_by_peer && a.names_by_peer == b.names_by_peer &&
         a.announced_ids_by_peer == b.announced_ids_by_peer && a.lowered_names_by_peer == b.lowered_names_by_peer &&
         a.peer_by_lowered_name == b.peer_by_lowered_name;
}

// A claimed link name with a reservation of generation 5 made by the dialing side.
LinkState reserved_state(LinkDirection direction = LinkDirection::Outbound) {
  LinkState state;
  state.topology.claimed_peer_names = {kName, "[other.example]:8888"};
  state.pending_peers[kName] = PendingLinkPeer{.peer_network = std::nullopt, .generation = 5, .direction = direction};
  return state;
}

PendingPeerNetwork network(std::vector<std::uint32_t> ids, std::vector<std::string> names) {
  return PendingPeerNetwork{.peer_link_id = kPeerId, .own_link_id = 7, .link_ids = std::move(ids),
                            .server_names = std::move(names)};
}

TEST(LinkRegistration, EachRefusalLeavesTheStateAsItWas) {
  struct Case {
    const char* name;
    std::function<void(LinkState&)> arrange;
    LinkDirection direction = LinkDirection::Outbound;
    LinkGeneration generation = 5;
  };
  const std::vector<Case> cases{
      {"no reservation", [](LinkState& s) { s.pending_peers.clear(); }},
      {"an older generation", [](LinkState&) {}, LinkDirection::Outbound, 4},
      {"reserved by admission, registered by the dialer", [](LinkState& s) {
         s.pending_peers[kName].direction = LinkDirection::Inbound;
       }},
      {"reserved by the dialer, registered by admission", [](LinkState&) {}, LinkDirection::Inbound},
      {"not claimed", [](LinkState& s) { s.topology.claimed_peer_names.erase(kName); }},
      {"reached through another peer", [](LinkState& s) {
         s.topology.names_by_peer["[other.example]:8888"] = {kName};
       }},
      {"a live session", [](LinkState& s) {
         LinkSession live = new_link_session(3, std::nullopt);
         live.state = LinkSessionState::Synchronized;
         s.sessions.insert_or_assign(kName, std::move(live));
       }},
      {"own id recorded differently", [](LinkState& s) { s.topology.link_id_by_peer_name[kName] = kPeerId + 1; }},
      {"peer id routed to another peer", [](LinkState& s) {
         s.topology.server_name_by_link_id[kPeerId] = "[other.example]:8888";
       }},
      {"server name another peer announced", [](LinkState& s) {
         s.topology.peer_by_lowered_name["peer.example"] = "[other.example]:8888";
       }},
      {"hello network with another peer id", [](LinkState& s) {
         s.pending_peers[kName].direction = LinkDirection::Inbound;
         s.pending_peers[kName].peer_network = network({}, {"peer.example"});
         s.pending_peers[kName].peer_network->peer_link_id = kPeerId + 1;
       }, LinkDirection::Inbound},
      {"hello network holding the own id", [](LinkState& s) {
         s.pending_peers[kName].direction = LinkDirection::Inbound;
         s.pending_peers[kName].peer_network = network({7}, {"peer.example"});
       }, LinkDirection::Inbound},
      {"hello network with an id another peer routes", [](LinkState& s) {
         s.pending_peers[kName].direction = LinkDirection::Inbound;
         s.pending_peers[kName].peer_network = network({41}, {"peer.example"});
         s.topology.server_name_by_link_id[41] = "[other.example]:8888";
       }, LinkDirection::Inbound},
      {"a hello name another peer announced in other letters", [](LinkState& s) {
         s.pending_peers[kName].direction = LinkDirection::Inbound;
         s.pending_peers[kName].peer_network = network({}, {"peer.example", "Behind.Example"});
         s.topology.peer_by_lowered_name["behind.example"] = "[other.example]:8888";
       }, LinkDirection::Inbound},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    LinkState state = reserved_state();
    test.arrange(state);
    const LinkTopology topology = state.topology;
    const std::size_t pending = state.pending_peers.size();
    const std::size_t sessions = state.sessions.size();
    EXPECT_FALSE(register_link_session(state, kName, "peer.example", test.generation, kPeerId, test.direction));
    EXPECT_TRUE(same_topology(state.topology, topology));
    EXPECT_EQ(state.pending_peers.size(), pending);
    EXPECT_EQ(state.sessions.size(), sessions);
  }
}

TEST(LinkRegistration, TheDialerRecordsTheReplyNameAndGetsAFreshSession) {
  LinkState state = reserved_state();
  // What the name held before goes: the ids and names behind it.
  state.topology.link_ids_by_peer[kName] = {90};
  state.topology.server_name_by_link_id[90] = kName;
  state.topology.names_by_peer[kName] = {"old.example"};
  auto handles = register_link_session(state, kName, "Peer.Example", 5, kPeerId, LinkDirection::Outbound);
  ASSERT_TRUE(handles);
  EXPECT_FALSE(state.pending_peers.contains(kName));
  const LinkSession& session = state.sessions.at(kName);
  EXPECT_EQ(session.generation, 5u);
  EXPECT_EQ(session.state, LinkSessionState::Registered);
  EXPECT_EQ(session.text_mode, 2);
  EXPECT_EQ(session.dialect, 0);
  EXPECT_TRUE(session.outbox.empty());
  EXPECT_EQ(handles->control, session.control);
  EXPECT_EQ(handles->egress, session.egress);
  EXPECT_EQ(state.topology.alternate_link_id_by_peer_name.at(kName), kPeerId);
  EXPECT_EQ(state.topology.server_name_by_link_id.at(kPeerId), kName);
  EXPECT_FALSE(state.topology.server_name_by_link_id.contains(90));
  EXPECT_FALSE(state.topology.link_ids_by_peer.contains(kName));
  EXPECT_FALSE(state.topology.names_by_peer.contains(kName));
  EXPECT_EQ(state.topology.lowered_names_by_peer.at(kName), std::set<std::string>{"peer.example"});
  EXPECT_EQ(state.topology.peer_by_lowered_name.at("peer.example"), kName);

  // The session's queue is the handles' and its signal reaches their subscription.
  LinkFrame frame{205, protocol::Bytes::copy_of("x")};
  ASSERT_TRUE(state.sessions.at(kName).outbound->send(LinkOutboundMessage{.frame = frame}));
  EXPECT_TRUE(handles->outbound.try_recv().has_value());
  state.sessions.at(kName).state_signal.send();
  EXPECT_TRUE(handles->state_changes.has_changed().value_or(false));
}

TEST(LinkRegistration, AdmissionRecordsTheHelloNamesAndReplacesADisplacedSession) {
  LinkState state = reserved_state(LinkDirection::Inbound);
  state.pending_peers[kName].peer_network = network({41, 42}, {"peer.example", "Behind.Example"});
  LinkSession displaced = new_link_session(2, std::nullopt);
  displaced.state = LinkSessionState::Displaced;
  displaced.outbox.push_back(LinkOutboxItem{LinkFrame{205, protocol::Bytes::copy_of("stale")}});
  state.sessions.insert_or_assign(kName, std::move(displaced));
  // An earlier alternate id of the name is replaced with its route.
  state.topology.alternate_link_id_by_peer_name[kName] = 30;
  state.topology.server_name_by_link_id[30] = kName;
  state.topology.lowered_names_by_peer[kName] = {"gone.example"};
  state.topology.peer_by_lowered_name["gone.example"] = kName;
  ASSERT_TRUE(register_link_session(state, kName, "ignored.example", 5, kPeerId, LinkDirection::Inbound));
  const LinkSession& session = state.sessions.at(kName);
  EXPECT_EQ(session.generation, 5u);
  EXPECT_EQ(session.state, LinkSessionState::Registered);
  EXPECT_TRUE(session.outbox.empty());
  EXPECT_FALSE(state.topology.server_name_by_link_id.contains(30));
  EXPECT_EQ(state.topology.alternate_link_id_by_peer_name.at(kName), kPeerId);
  EXPECT_EQ(state.topology.lowered_names_by_peer.at(kName), (std::set<std::string>{"behind.example", "peer.example"}));
  EXPECT_FALSE(state.topology.peer_by_lowered_name.contains("gone.example"));
  EXPECT_FALSE(state.topology.peer_by_lowered_name.contains("ignored.example"));
}

TEST(LinkRegistration, AKnownOwnIdIsKeptAsItIs) {
  LinkState state = reserved_state();
  state.topology.link_id_by_peer_name[kName] = kPeerId;
  state.topology.server_name_by_link_id[kPeerId] = kName;
  ASSERT_TRUE(register_link_session(state, kName, "peer.example", 5, kPeerId, LinkDirection::Outbound));
  EXPECT_FALSE(state.topology.alternate_link_id_by_peer_name.contains(kName));
}

}  // namespace link_registration_tests
}  // namespace korvane::server_link
