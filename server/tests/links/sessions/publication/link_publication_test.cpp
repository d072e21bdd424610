#include "links/sessions/publication/link_publication.hpp"

#include <gtest/gtest.h>

#include "../recording_notice_sink.hpp"
#include "message_types.hpp"
#include "messages/links/link_envelope.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"

namespace korvane::server_link {
namespace link_publication_tests {

using testing::RecordingNoticeSink;

constexpr std::int32_t kOwnId = 77;
const std::string kPeer = "[peer.example]:8888";
const std::string kOther = "[other.example]:8888";
const std::string kWaiting = "[waiting.example]:8888";

ServerAnnouncement announcement(std::string host, std::int32_t link_id, std::int32_t parent = 0) {
  return ServerAnnouncement{.host = std::move(host), .alias = {}, .software = "Korvane Server", .server_name = "x",
                            .extra = {}, .link_id = link_id, .parent_link_id = parent, .port = 8888, .flag = 0,
                            .alias_flag = 0};
}

struct QueuedSession {
  LinkOutboundReceiver queue;
  // The inner type of each queued frame; a synchronized link takes topology messages only in
  // broadcast envelopes (anything else reads as 0).
  std::vector<std::uint16_t> types() {
    std::vector<std::uint16_t> seen;
    while (auto message = queue.try_recv()) {
      auto routed = protocol::decode_link_routed_message(message->frame, 65535);
      seen.push_back(routed.ok() && message->frame.type == protocol::kLinkRoutedType ? routed->inner_type : 0);
    }
    return seen;
  }
};

class LinkPublicationTest : public ::testing::Test {
 protected:
  explicit LinkPublicationTest(bool with_identity = true)
      : runtime(std::make_shared<LinkRuntime>(LinkRuntimeParts{
            .identity = with_identity ? std::optional<LinkIdentity>(LinkIdentity("Korvane Server", "19", "", kOwnId,
                                                                                 [] { return "hub.example"; }))
                                      : std::nullopt,
            .max_frame_length = 65535})) {
    runtime->install_notice_sink(sink);
  }

  QueuedSession& add_session(const std::string& name, LinkSessionState session_state, LinkGeneration generation,
                             std::int32_t own_id) {
    auto [sender, receiver] = rt::mpsc::unbounded<LinkOutboundMessage>();
    LinkSession session = new_link_session(generation, std::move(sender));
    session.state = session_state;
    LinkState& link_state = state();
    link_state.sessions.insert_or_assign(name, std::move(session));
    link_state.topology.claimed_peer_names.insert(name);
    link_state.topology.server_name_by_link_id[own_id] = name;
    link_state.topology.alternate_link_id_by_peer_name[name] = own_id;
    queues.emplace(name, QueuedSession{std::move(receiver)});
    return queues.at(name);
  }

  LinkState& state() { return **runtime->link_state().try_lock(); }
  LinkServerDirectory& directory() { return **runtime->directory().try_lock(); }

  template <class T>
  T run(rt::Awaitable<T> body) {
    return rt::block_on(threads, std::move(body));
  }

  rt::Runtime threads;
  std::shared_ptr<RecordingNoticeSink> sink = std::make_shared<RecordingNoticeSink>();
  std::shared_ptr<LinkRuntime> runtime;
  std::map<std::string, QueuedSession> queues;
};

TEST(RecordDirectServer, ALinkIdHeldElsewhereRefusesAndLeavesTheCopyAlone) {
  LinkServerDirectory copy = new_link_server_directory();
  copy.direct_servers[kOther] = DirectServerEntry{announcement("other.example", 10), 1};
  copy.servers_via[kOther] = {announcement("behind.example", 11, 10)};
  const std::uint64_t revision = copy.revision;
  EXPECT_FALSE(record_direct_server(copy, kPeer, 2, announcement("peer.example", 10)));
  EXPECT_FALSE(record_direct_server(copy, kPeer, 2, announcement("peer.example", 11)));
  EXPECT_EQ(copy.revision, revision);
  EXPECT_FALSE(copy.direct_servers.contains(kPeer));
  // The name's own earlier entry does not count against it.
  copy.direct_servers[kPeer] = DirectServerEntry{announcement("peer.example", 12), 1};
  EXPECT_TRUE(record_direct_server(copy, kPeer, 2, announcement("peer.example", 12)));
}

TEST(RecordDirectServer, ReplacingAnEntryReportsItFirstThenEverythingBehindTheName) {
  LinkServerDirectory copy = new_link_server_directory();
  copy.direct_servers[kPeer] = DirectServerEntry{announcement("old.example", 20), 1};
  copy.servers_via[kPeer] = {announcement("a.example", 21, 20), announcement("b.example", 22, 99)};
  const auto removed = record_direct_server(copy, kPeer, 2, announcement("peer.example", 30));
  ASSERT_TRUE(removed);
  const std::vector<RemovedServer> expected{{"old.example", std::nullopt},
                                            {"a.example", "old.example"},
                                            {"b.example", "old.example"}};
  EXPECT_EQ(*removed, expected);
  EXPECT_FALSE(copy.servers_via.contains(kPeer));
  EXPECT_EQ(copy.direct_servers.at(kPeer).generation, 2u);
  EXPECT_EQ(copy.direct_servers.at(kPeer).announcement.link_id, 30);
}

TEST_F(LinkPublicationTest, AChangeOfAnotherTypeFailsOnlyWhileAPeerAwaitsItsCommit) {
  const LinkChangeItem item{.announcement = std::nullopt,
                            .message = LinkFrame{205, protocol::Bytes::copy_of("x")},
                            .subject_link_id = 5,
                            .source_link_id = kOwnId};
  LinkServerDirectory copy = directory();
  EXPECT_TRUE(prepare_link_change(copy, state(), {}, std::span(&item, 1)));
  add_session(kWaiting, LinkSessionState::AwaitingCommit, 3, 50);
  copy = directory();
  EXPECT_FALSE(prepare_link_change(copy, state(), {}, std::span(&item, 1)));
  // Excluded, the waiting peer is not asked.
  EXPECT_TRUE(prepare_link_change(copy, state(), {kWaiting}, std::span(&item, 1)));
}

TEST_F(LinkPublicationTest, PublicationAnnouncesThePeerAndMovesItsSessionOn) {
  add_session(kPeer, LinkSessionState::InitialSync, 4, 40);
  QueuedSession& other = add_session(kOther, LinkSessionState::Synchronized, 2, 10);
  QueuedSession& waiting = add_session(kWaiting, LinkSessionState::AwaitingCommit, 3, 50);
  directory().peer_index[kWaiting] = PeerCatchUp{.generation = 3, .sent_announcements = {}, .changes = {}};
  ASSERT_TRUE(run(publish_link(*runtime, announcement("peer.example", 40), kPeer, 4, kOwnId)));
  EXPECT_EQ(state().sessions.at(kPeer).state, LinkSessionState::AwaitingCommit);
  EXPECT_EQ(directory().direct_servers.at(kPeer).generation, 4u);
  EXPECT_EQ(other.types(), std::vector<std::uint16_t>{protocol::kLinkServerAnnouncementType});
  EXPECT_TRUE(waiting.types().empty());
  const auto& pending = state().sessions.at(kWaiting).pending_topology;
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].entry_key, 40u);
  EXPECT_EQ(pending[0].event_id, static_cast<std::uint32_t>(kOwnId));
  EXPECT_EQ(pending[0].delivery_frame.type, protocol::kLinkRoutedType);
  EXPECT_TRUE(directory().peer_index.at(kWaiting).changes.contains(40));
  EXPECT_TRUE(queues.at(kPeer).types().empty());
}

TEST_F(LinkPublicationTest, PublicationRefusalsChangeNothing) {
  struct Case {
    const char* name;
    LinkSessionState session_state;
    LinkGeneration generation;
    std::int32_t link_id;
  };
  const std::vector<Case> cases{
      {"another generation", LinkSessionState::InitialSync, 5, 40},
      {"not in its initial synchronisation", LinkSessionState::Registered, 4, 40},
      {"a link id another server holds", LinkSessionState::InitialSync, 4, 10},
  };
  directory().direct_servers[kOther] = DirectServerEntry{announcement("other.example", 10), 2};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    add_session(kPeer, test.session_state, 4, 40);
    const std::uint64_t revision = directory().revision;
    EXPECT_FALSE(
        run(publish_link(*runtime, announcement("peer.example", test.link_id), kPeer, test.generation, kOwnId)));
    EXPECT_EQ(directory().revision, revision);
    EXPECT_FALSE(directory().direct_servers.contains(kPeer));
    EXPECT_EQ(state().sessions.at(kPeer).state, test.session_state);
  }
}

TEST_F(LinkPublicationTest, WithdrawalTakesThePeerAndItsServersOutAndTellsTheOthers) {
  QueuedSession& peer = add_session(kPeer, LinkSessionState::Synchronized, 4, 40);
  QueuedSession& other = add_session(kOther, LinkSessionState::Synchronized, 2, 10);
  directory().direct_servers[kPeer] = DirectServerEntry{announcement("peer.example", 40), 4};
  directory().servers_via[kPeer] = {announcement("behind.example", 41, 40)};
  ASSERT_TRUE(run(withdraw_link(*runtime, kPeer, 4, LinkEndReason{})));
  EXPECT_EQ(state().sessions.at(kPeer).state, LinkSessionState::Displaced);
  EXPECT_FALSE(directory().direct_servers.contains(kPeer));
  EXPECT_FALSE(directory().servers_via.contains(kPeer));
  EXPECT_FALSE(state().topology.server_name_by_link_id.contains(40));
  EXPECT_TRUE(peer.types().empty());
  auto removal = other.queue.try_recv();
  ASSERT_TRUE(removal);
  EXPECT_EQ(removal->generation, 2u);
  auto routed = protocol::decode_link_routed_message(removal->frame, 65535);
  ASSERT_TRUE(routed.ok());
  EXPECT_EQ(routed->route, kOwnId) << "from this server";
  EXPECT_EQ(routed->inner_type, protocol::kLinkRemoteDisconnectType);
  EXPECT_EQ(routed->inner_payload.to_string(), "peer.example");
  ASSERT_EQ(state().departures.size(), 2u);
  EXPECT_EQ(state().departures[0].host, "peer.example");
  EXPECT_EQ(state().departures[1].reached_through, "peer.example");
  // The operators hear of the server behind first, then of the neighbour.
  ASSERT_EQ(sink->lost.size(), 2u);
  EXPECT_EQ(sink->lost[0].first, "behind.example");
  EXPECT_EQ(sink->lost[0].second.kind, LinkCloseKind::ParentLost);
  EXPECT_EQ(sink->lost[1].first, "peer.example");
  EXPECT_EQ(sink->lost[1].second.kind, LinkCloseKind::Lost);
  EXPECT_EQ(runtime->recently_closed().close_kind("peer.example"), std::optional<std::uint8_t>(3));
}

TEST_F(LinkPublicationTest, AReadyRemovalWithoutASourceComesFromThePeerItself) {
  add_session(kPeer, LinkSessionState::Synchronized, 4, 40);
  add_session(kWaiting, LinkSessionState::AwaitingCommit, 3, 50);
  directory().direct_servers[kPeer] = DirectServerEntry{announcement("peer.example", 40), 4};
  const LinkFrame ready{kLinkServerWithdrawalType, protocol::Bytes::copy_of("bye")};
  ASSERT_TRUE(run(withdraw_link(*runtime, kPeer, 4, LinkEndReason{LinkEndKind::PeerWithdrawal, "bye"}, ready)));
  const auto& pending = state().sessions.at(kWaiting).pending_topology;
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].event_id, 40u);
  EXPECT_EQ(pending[0].event_frame.type, kLinkServerWithdrawalType);
  ASSERT_EQ(sink->lost.size(), 1u);
  EXPECT_EQ(sink->lost[0].second.kind, LinkCloseKind::Requested);
  EXPECT_EQ(sink->lost[0].second.actor, "bye");
}

TEST_F(LinkPublicationTest, WithdrawalOfAnotherGenerationChangesNothing) {
  add_session(kPeer, LinkSessionState::Synchronized, 4, 40);
  directory().direct_servers[kPeer] = DirectServerEntry{announcement("peer.example", 40), 5};
  EXPECT_FALSE(run(withdraw_link(*runtime, kPeer, 4, LinkEndReason{})));
  EXPECT_TRUE(directory().direct_servers.contains(kPeer));
  EXPECT_EQ(state().sessions.at(kPeer).state, LinkSessionState::Synchronized);
  EXPECT_TRUE(sink->lost.empty());
}

class LinkWithdrawalWithoutIdentityTest : public LinkPublicationTest {
 protected:
  LinkWithdrawalWithoutIdentityTest() : LinkPublicationTest(false) {}
};

TEST_F(LinkWithdrawalWithoutIdentityTest, WithoutAMessageToSendNothingIsWithdrawn) {
  add_session(kPeer, LinkSessionState::Synchronized, 4, 40);
  QueuedSession& other = add_session(kOther, LinkSessionState::Synchronized, 2, 10);
  directory().direct_servers[kPeer] = DirectServerEntry{announcement("peer.example", 40), 4};
  EXPECT_FALSE(run(withdraw_link(*runtime, kPeer, 4, LinkEndReason{})));
  EXPECT_TRUE(directory().direct_servers.contains(kPeer));
  EXPECT_TRUE(other.types().empty());
}

}  // namespace link_publication_tests
}  // namespace korvane::server_link
