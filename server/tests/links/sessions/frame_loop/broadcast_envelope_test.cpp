#include "links/sessions/frame_loop/broadcast_envelope.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "links/sessions/registration/link_session_setup.hpp"
#include "messages/links/link_envelope.hpp"
#include "messages/links/ordered_change.hpp"

namespace korvane::server_link::broadcast_envelope_test {
namespace {

using server_link_transport::LinkDialect;

constexpr std::int32_t kPeerId = 20;
constexpr LinkGeneration kGeneration = 3;
const std::string kPeer = "[peer.example]:8888";

// A user record with the points balance and the korvane-ext1 tail, as a Korvane peer sends it.
const std::string kBase = "alice cred 6699 1 0 0 0 0 0 0 0 0 0 0 20 0 0";
const std::string kExtended = kBase + " 500 korvane-ext1 a b";

LinkFrame frame_of(std::uint16_t type, std::string_view payload) {
  return LinkFrame{type, protocol::Bytes::copy_of(payload)};
}

LinkFrame wrapped(std::int32_t origin, const LinkFrame& inner) {
  return *protocol::encode_link_routed_message(origin, inner, 65535);
}

// What a target was sent: the envelope's origin and inner frame.
struct Copy {
  std::int32_t origin = 0;
  std::uint16_t type = 0;
  std::string payload;
  friend bool operator==(const Copy&, const Copy&) = default;
};

class BroadcastEnvelopeTest : public ::testing::Test {
 protected:
  BroadcastEnvelopeTest() {
    state.max_frame_length = 65535;
    add(kPeer, kPeerId, LinkDialect::Korvane);
  }

  void add(const std::string& name, std::int32_t link_id, LinkDialect dialect,
           LinkSessionState session_state = LinkSessionState::Synchronized, bool reads_ordered_changes = false) {
    auto [sender, receiver] = rt::mpsc::unbounded<LinkOutboundMessage>();
    LinkSession session = new_link_session(kGeneration, std::move(sender));
    session.state = session_state;
    session.dialect = static_cast<std::uint8_t>(dialect);
    session.reads_ordered_changes = reads_ordered_changes;
    state.sessions.insert_or_assign(name, std::move(session));
    state.topology.claimed_peer_names.insert(name);
    state.topology.server_name_by_link_id[link_id] = name;
    state.topology.link_id_by_peer_name[name] = link_id;
    receivers.insert_or_assign(name, std::move(receiver));
  }

  // Every target's copies by name, after the list was sent.
  std::map<std::string, std::vector<Copy>> sent(LinkForwardList forward) {
    send_forward_list(std::move(forward));
    std::map<std::string, std::vector<Copy>> copies;
    for (auto& [name, receiver] : receivers) {
      while (auto queued = receiver.try_recv()) {
        auto routed = protocol::decode_link_routed_message(queued->frame, 65535);
        EXPECT_TRUE(routed.ok());
        if (!routed.ok()) continue;
        copies[name].push_back(Copy{routed->route, routed->inner_type, std::string(routed->inner_payload.view())});
      }
    }
    return copies;
  }

  LinkState state;
  std::map<std::string, LinkOutboundReceiver> receivers;
};

TEST_F(BroadcastEnvelopeTest, EachOnwardCopyIsAdaptedToItsTargetsKindFromThePeers) {
  add("[slava24.example]:8888", 30, LinkDialect::SlavaNap24);
  add("[slava23.example]:8888", 31, LinkDialect::SlavaNap23);
  add("[face.example]:8888", 32, LinkDialect::FaceNap);
  add("[korvane.example]:8888", 33, LinkDialect::Korvane);
  const LinkFrame envelope = wrapped(kPeerId, frame_of(8013, kExtended));
  auto unwrapped = unwrap_broadcast_envelope(state, kPeer, kGeneration, envelope, true, true);
  ASSERT_TRUE(unwrapped);
  EXPECT_EQ(unwrapped->inner.payload.view(), kExtended);
  const auto copies = sent(std::move(unwrapped->forward));
  const std::map<std::string, std::vector<Copy>> expected = {
      {"[slava24.example]:8888", {{kPeerId, 8013, kBase}}},
      {"[slava23.example]:8888", {{kPeerId, 8013, kBase}}},
      {"[face.example]:8888", {{kPeerId, 8013, kBase + " 500 0 0 0 0 0"}}},
      {"[korvane.example]:8888", {{kPeerId, 8013, kExtended}}},
  };
  EXPECT_EQ(copies, expected);
}

TEST_F(BroadcastEnvelopeTest, TargetsThatMustNotReadAFrameGetNoCopy) {
  add("[slava24.example]:8888", 30, LinkDialect::SlavaNap24);
  add("[korvane.example]:8888", 33, LinkDialect::Korvane);
  struct Case {
    std::string name;
    LinkFrame inner;
    bool sync_registered;
    std::vector<std::string> reached;
  };
  const std::vector<Case> cases = {
      {"an address ban", frame_of(612, "op *!10.0.0.1 spam"), true, {"[korvane.example]:8888"}},
      {"an extended account, allowed", frame_of(8020, "bob cred 1 0 0 0 0 0 korvane-ext1 x"), true,
       {"[korvane.example]:8888"}},
      {"an extended account, not allowed", frame_of(8020, "bob cred 1 0 0 0 0 0 korvane-ext1 x"), false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto unwrapped = unwrap_broadcast_envelope(state, kPeer, kGeneration, wrapped(kPeerId, c.inner), true,
                                               c.sync_registered);
    ASSERT_TRUE(unwrapped);
    std::vector<std::string> reached;
    for (const auto& [name, copies] : sent(std::move(unwrapped->forward))) reached.push_back(name);
    EXPECT_EQ(reached, c.reached);
  }
}

// A frame whose handling passes it on to peers of this build only (a removal from a sender no
// peer of another kind was told of, which such a peer closes its link on) reaches the Korvane
// neighbours alone, synchronized or forming; with every peer, the same unwrap reaches them all.
TEST_F(BroadcastEnvelopeTest, AFrameForPeersOfThisBuildOnlyLeavesTheOtherKindsOut) {
  add("[slava24.example]:8888", 30, LinkDialect::SlavaNap24);
  add("[face.example]:8888", 31, LinkDialect::FaceNap);
  add("[korvane.example]:8888", 32, LinkDialect::Korvane);
  add("[forming-slava.example]:8888", 33, LinkDialect::SlavaNap24, LinkSessionState::AwaitingCommit);
  add("[forming-korvane.example]:8888", 34, LinkDialect::Korvane, LinkSessionState::AwaitingCommit);
  const LinkFrame removal = frame_of(10503, "reader 2027/01/04 20:18:55 writer a note");
  for (const bool own_kind_only : {true, false}) {
    SCOPED_TRACE(own_kind_only ? "own kind only" : "every kind");
    for (auto& [name, session] : state.sessions) session.outbox.clear();
    auto unwrapped = unwrap_broadcast_envelope(state, kPeer, kGeneration, wrapped(kPeerId, removal), true, true);
    ASSERT_TRUE(unwrapped && unwrapped->held);
    LinkForwardList forward = std::move(unwrapped->forward);
    if (own_kind_only) forward = own_kind_copies(std::move(forward), unwrapped->other_kinds);
    std::vector<std::string> reached;
    for (const auto& [name, copies] : sent(std::move(forward))) reached.push_back(name);
    unwrapped->held->own_kind_only = own_kind_only;
    hold_link_copies(state, kPeer, unwrapped->inner, *unwrapped->held);
    std::vector<std::string> held;
    for (const auto& [name, session] : state.sessions) {
      if (!session.outbox.empty()) held.push_back(name);
    }
    if (own_kind_only) {
      EXPECT_EQ(reached, std::vector<std::string>{"[korvane.example]:8888"});
      EXPECT_EQ(held, std::vector<std::string>{"[forming-korvane.example]:8888"});
    } else {
      EXPECT_EQ(reached, (std::vector<std::string>{"[face.example]:8888", "[korvane.example]:8888",
                                                   "[slava24.example]:8888"}));
      EXPECT_EQ(held, (std::vector<std::string>{"[forming-korvane.example]:8888", "[forming-slava.example]:8888"}));
    }
  }
}

// A neighbour whose link forms while the frame is handled may have been sent a state read before
// the handling ended: its copy waits in its outbox, to go out after its commit. Which neighbours
// those are is settled when the copies are held, since a link may register, or move into its
// initial exchange, between the unwrap and the end of the handling; a neighbour still registering
// then reads its state later and gets no copy, and one synchronized at the unwrap only the copy of
// the forward list.
TEST_F(BroadcastEnvelopeTest, ANeighbourInItsInitialExchangeGetsItsCopyHeldInItsOutbox) {
  struct Case {
    std::string name;
    std::optional<LinkSessionState> at_unwrap;  // none: no session yet
    LinkSessionState at_hold;
    bool replaced;  // another generation of the session by the time the copy is held
    std::size_t forwarded;
    std::size_t outboxed;
    std::size_t queued;
  };
  const std::vector<Case> cases = {
      {"sending its own state", LinkSessionState::InitialSync, LinkSessionState::InitialSync, false, 0, 1, 0},
      {"awaiting its commit", LinkSessionState::AwaitingCommit, LinkSessionState::AwaitingCommit, false, 0, 1, 0},
      {"committed meanwhile", LinkSessionState::AwaitingCommit, LinkSessionState::Synchronized, false, 0, 0, 1},
      {"ended meanwhile", LinkSessionState::AwaitingCommit, LinkSessionState::Displaced, false, 0, 0, 0},
      {"replaced while forming", LinkSessionState::AwaitingCommit, LinkSessionState::AwaitingCommit, true, 0, 1, 0},
      {"still registering", LinkSessionState::Registered, LinkSessionState::Registered, false, 0, 0, 0},
      {"registering, then sending its state", LinkSessionState::Registered, LinkSessionState::InitialSync, false, 0, 1,
       0},
      {"not yet registered, then sending its state", std::nullopt, LinkSessionState::InitialSync, false, 0, 1, 0},
      {"not yet registered, then still registering", std::nullopt, LinkSessionState::Registered, false, 0, 0, 0},
      {"synchronized throughout", LinkSessionState::Synchronized, LinkSessionState::Synchronized, false, 1, 0, 0},
  };
  const std::string forming = "[forming.example]:8888";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state.sessions.erase(forming);
    if (c.at_unwrap) {
      add(forming, 40, LinkDialect::Korvane, *c.at_unwrap);
    } else {
      state.topology.claimed_peer_names.insert(forming);
    }
    const LinkFrame envelope = wrapped(kPeerId, frame_of(8013, kExtended));
    auto unwrapped = unwrap_broadcast_envelope(state, kPeer, kGeneration, envelope, true, true);
    ASSERT_TRUE(unwrapped);
    EXPECT_EQ(sent(std::move(unwrapped->forward))[forming].size(), c.forwarded);
    if (!c.at_unwrap) add(forming, 40, LinkDialect::Korvane, c.at_hold);
    LinkSession& session = state.sessions.at(forming);
    session.state = c.at_hold;
    if (c.replaced) session.generation = kGeneration + 1;
    if (unwrapped->held) hold_link_copies(state, kPeer, unwrapped->inner, *unwrapped->held);
    EXPECT_EQ(session.outbox.size(), c.outboxed);
    if (!session.outbox.empty()) {
      EXPECT_EQ(session.outbox.front().frame, envelope);
    }
    EXPECT_EQ(sent({})[forming].size(), c.queued);
  }
}

// This server's own join or part while a neighbour still exchanges its initial state waits in
// that neighbour's outbox; synchronized and registering neighbours get nothing from the hold.
TEST_F(BroadcastEnvelopeTest, AnOwnFrameIsHeldOnlyForNeighboursInTheirInitialExchange) {
  add("[sending.example]:8888", 30, LinkDialect::Korvane, LinkSessionState::InitialSync);
  add("[committing.example]:8888", 31, LinkDialect::Korvane, LinkSessionState::AwaitingCommit);
  add("[registering.example]:8888", 32, LinkDialect::Korvane, LinkSessionState::Registered);
  const LinkFrame join = frame_of(400, "dave #lobby");
  ASSERT_TRUE(hold_own_broadcast_for_forming_links(state, 10, join, LinkDialect::Korvane));
  EXPECT_EQ(state.sessions.at("[sending.example]:8888").outbox.size(), 1u);
  EXPECT_EQ(state.sessions.at("[committing.example]:8888").outbox.size(), 1u);
  EXPECT_TRUE(state.sessions.at("[registering.example]:8888").outbox.empty());
  EXPECT_TRUE(state.sessions.at(kPeer).outbox.empty());
  EXPECT_EQ(state.sessions.at("[sending.example]:8888").outbox.front().frame, wrapped(10, join));
  EXPECT_TRUE(sent({}).empty());
}

TEST_F(BroadcastEnvelopeTest, InitialListRowsGoOnlyToTheSameClassAndOnlyWhenRowsMayBeCopied) {
  add("[slava24.example]:8888", 30, LinkDialect::SlavaNap24);
  add("[slava23.example]:8888", 31, LinkDialect::SlavaNap23);
  const LinkFrame row = wrapped(kPeerId, frame_of(8024, "bob!* op 100 0 0 use 0 r"));
  auto before_sync = unwrap_broadcast_envelope(state, kPeer, kGeneration, row, false, true);
  ASSERT_TRUE(before_sync);
  EXPECT_TRUE(sent(std::move(before_sync->forward)).empty());
  auto copied = unwrap_broadcast_envelope(state, kPeer, kGeneration, row, true, true);
  ASSERT_TRUE(copied);
  std::vector<std::string> reached;
  for (const auto& [name, copies] : sent(std::move(copied->forward))) reached.push_back(name);
  EXPECT_EQ(reached, std::vector<std::string>{"[slava24.example]:8888"});
  // Neighbours still forming get theirs once the row was handled, by the same rule.
  add("[forming24.example]:8888", 32, LinkDialect::SlavaNap24, LinkSessionState::InitialSync);
  add("[forming23.example]:8888", 33, LinkDialect::SlavaNap23, LinkSessionState::InitialSync);
  auto held = unwrap_broadcast_envelope(state, kPeer, kGeneration, row, true, true);
  ASSERT_TRUE(held && held->held);
  hold_link_copies(state, kPeer, held->inner, *held->held);
  EXPECT_EQ(state.sessions.at("[forming24.example]:8888").outbox.size(), 1u);
  EXPECT_TRUE(state.sessions.at("[forming23.example]:8888").outbox.empty());
}

TEST_F(BroadcastEnvelopeTest, AFrameFromAnOlderKindOfPeerGoesOnAsItCame) {
  state.sessions.at(kPeer).dialect = static_cast<std::uint8_t>(LinkDialect::FaceNap);
  add("[slava24.example]:8888", 30, LinkDialect::SlavaNap24);
  auto unwrapped = unwrap_broadcast_envelope(state, kPeer, kGeneration, wrapped(kPeerId, frame_of(8013, kExtended)),
                                             true, true);
  ASSERT_TRUE(unwrapped);
  const auto copies = sent(std::move(unwrapped->forward));
  EXPECT_EQ(copies.at("[slava24.example]:8888"), (std::vector<Copy>{{kPeerId, 8013, kExtended}}));
}

TEST_F(BroadcastEnvelopeTest, AFanoutOfOwnFramesIsAdaptedFromTheKindItWasBuiltFor) {
  add("[slava24.example]:8888", 30, LinkDialect::SlavaNap24);
  add("[face.example]:8888", 32, LinkDialect::FaceNap);
  auto fanout = build_broadcast_fanout(state, 10, frame_of(8017, "alice 1 2 3 4 5 6 7 8 9"), kPeer,
                                       LinkDialect::Korvane, true);
  ASSERT_TRUE(fanout);
  const std::map<std::string, std::vector<Copy>> expected = {
      {"[slava24.example]:8888", {{10, 8017, "alice 1 2 3 4 5 6 7 8"}}},
      {"[face.example]:8888", {{10, 8017, "alice 1 2 3 4 5 6 7 8 9 0 0 0 0 0"}}},
  };
  EXPECT_EQ(sent(std::move(*fanout)), expected);
}

// An ordered change, and one credited to a console operator, goes on as it came only to the peers
// that read one; every other peer, of this software's older builds too, is sent the change inside
// as it always was.
TEST_F(BroadcastEnvelopeTest, AnOrderedChangeReachesThePeersThatCannotReadOneAsTheChangeInside) {
  add("[same.example]:8888", 30, LinkDialect::Korvane, LinkSessionState::Synchronized, true);
  add("[older.example]:8888", 31, LinkDialect::Korvane);
  add("[slava24.example]:8888", 32, LinkDialect::SlavaNap24);
  const LinkFrame topic = frame_of(410, "alice #lobby new topic");
  const LinkFrame ordered = *protocol::encode_ordered_change(protocol::ChangeOrder{42, "alpha"}, topic, 65535);
  const LinkFrame credited = *protocol::encode_credited_change({"loopback-admin", "alpha"}, ordered, 65535);
  struct Case {
    LinkFrame sent;
    Copy read;  // what a peer that reads orders is sent
  };
  const Case cases[] = {
      {ordered, {kPeerId, protocol::kLinkOrderedChangeType, "42 alpha 410 alice #lobby new topic"}},
      {credited, {kPeerId, protocol::kLinkCreditedChangeType, "loopback-admin alpha 8140 42 alpha 410 alice #lobby new topic"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent.type);
    auto unwrapped = unwrap_broadcast_envelope(state, kPeer, kGeneration, wrapped(kPeerId, c.sent), true, true);
    ASSERT_TRUE(unwrapped);
    const std::map<std::string, std::vector<Copy>> expected = {
        {"[same.example]:8888", {c.read}},
        {"[older.example]:8888", {{kPeerId, 410, "alice #lobby new topic"}}},
        {"[slava24.example]:8888", {{kPeerId, 410, "alice #lobby new topic"}}},
    };
    EXPECT_EQ(sent(std::move(unwrapped->forward)), expected);
  }
}

// One gate for every change's order: the marker in the peer's handshake, whatever it names as
// its software; a topic's ordered change and a registration's ordered account alike.
TEST_F(BroadcastEnvelopeTest, EveryOrderGoesOnlyToThePeersThatAnnouncedTheMarker) {
  const std::vector<std::pair<std::string, std::string>> peers = {
      {"[announces.example]:8888", "korvane-ext1 korvane-order1"},
      {"[silent.example]:8888", "korvane-ext1"},
      {"[plain.example]:8888", ""},
  };
  std::int32_t link_id = 30;
  for (const auto& [name, extra] : peers) {
    add(name, link_id++, LinkDialect::Korvane);
    ASSERT_TRUE(set_session_change_order(state, name, kGeneration, extra)) << name;
  }
  const LinkFrame topic = frame_of(410, "alice #lobby new topic");
  const LinkFrame ordered_topic = *protocol::encode_ordered_change(protocol::ChangeOrder{42, "alpha"}, topic, 65535);
  const LinkFrame ordered_account = frame_of(8020, "bob cred 1 0 0 0 0 0 korvane-ext1 - korvane-order1 42 alpha");
  struct Case {
    LinkFrame sent;
    Copy with_order;
    Copy plain;
  };
  const std::vector<Case> cases = {
      {ordered_topic,
       {kPeerId, protocol::kLinkOrderedChangeType, "42 alpha 410 alice #lobby new topic"},
       {kPeerId, 410, "alice #lobby new topic"}},
      {ordered_account,
       {kPeerId, 8020, "bob cred 1 0 0 0 0 0 korvane-ext1 - korvane-order1 42 alpha"},
       {kPeerId, 8020, "bob cred 1 0 0 0 0 0 korvane-ext1 -"}},
  };
  for (const Case& c : cases) {
    auto unwrapped = unwrap_broadcast_envelope(state, kPeer, kGeneration, wrapped(kPeerId, c.sent), true, true);
    ASSERT_TRUE(unwrapped);
    const std::map<std::string, std::vector<Copy>> expected = {
        {"[announces.example]:8888", {c.with_order}},
        {"[silent.example]:8888", {c.plain}},
        {"[plain.example]:8888", {c.plain}},
    };
    EXPECT_EQ(sent(std::move(unwrapped->forward)), expected) << c.sent.type;
  }
}

}  // namespace
}  // namespace korvane::server_link::broadcast_envelope_test
