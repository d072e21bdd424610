// The user messages of a synchronized link, read by the frame loop from a scripted peer: each
// script opens with the statistics that commit the peer's state and ends with the stream, so the
// loop ends with code 4 unless a message ended it first.
#include "links/sessions/frame_loop/live_user_messages.hpp"

#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../commit/recording_sync_hook.hpp"
#include "../recording_notice_sink.hpp"
#include "frame_loop_fixture.hpp"
#include "links/runtime/link_sends.hpp"
#include "links/sessions/frame_loop/linked_server_frame_loop.hpp"
#include "messages/links/link_envelope.hpp"
#include "rt/runtime/runtime.hpp"
#include "scripted_frame_source.hpp"

namespace korvane::server_link::live_user_messages_test {

namespace transport = server_link_transport;
using testing::RecordingSyncHook;
using testing::ScriptedFrameSource;
using testing::wire_frame;

constexpr std::int32_t kOwn = 10;
constexpr std::int32_t kPeerId = 20;
constexpr std::int32_t kOtherId = 40;
constexpr LinkGeneration kGeneration = 5;
const std::string kPeer = "[peer.example]:8888";
const std::string kOther = "[other.example]:8888";

std::string envelope(std::uint16_t type, std::string_view payload, std::int32_t origin = kPeerId) {
  const auto wrapped =
      protocol::encode_link_routed_message(origin, LinkFrame{type, protocol::Bytes::copy_of(payload)}, 65535);
  return wire_frame(8003, std::string_view(wrapped->payload.data(), wrapped->payload.size()));
}

// A user record's arguments: name, credential, text, level, IPv4, ... home link id, ..., points.
std::string user(std::string_view name, std::int32_t home = kPeerId, int level = 1, std::string_view tail = "") {
  std::string payload = std::string(name) + " cred t " + std::to_string(level) + " 16777343 0 0 0 0 0 0 0 3 0 " +
                        std::to_string(home) + " 0 0";
  if (!tail.empty()) payload += " " + std::string(tail);
  return payload;
}

const std::string kStatistics = envelope(214, "1 2 3 4");

// What one queue holds after the commit's statistics: the inner type and payload of each
// envelope, with its origin.
struct Routed {
  std::int32_t origin = 0;
  std::uint16_t type = 0;
  std::string payload;
  friend bool operator==(const Routed&, const Routed&) = default;
  friend void PrintTo(const Routed& routed, std::ostream* out) {
    *out << routed.type << " from " << routed.origin << ": " << routed.payload;
  }
};

std::vector<Routed> drain(LinkOutboundReceiver& queue) {
  std::vector<Routed> out;
  while (auto queued = queue.try_recv()) {
    auto routed = protocol::decode_link_routed_message(queued->frame, 65535);
    if (!routed.ok() || routed->inner_type == 214) continue;
    out.push_back({routed->route, routed->inner_type, std::string(routed->inner_payload.view())});
  }
  return out;
}

class LiveUserMessages : public ::testing::Test {
 protected:
  LiveUserMessages()
      : runtime(std::make_shared<LinkRuntime>(LinkRuntimeParts{
            .identity = LinkIdentity("Korvane Server", "19", "", kOwn, [] { return "hub.example"; }),
            .max_frame_length = 65535})) {
    runtime->install_sync_hook(hook);
    peer_queue.emplace(add_session(kPeer, kPeerId, LinkSessionState::AwaitingCommit));
    other_queue.emplace(add_session(kOther, kOtherId, LinkSessionState::Synchronized));
  }

  LinkOutboundReceiver add_session(const std::string& name, std::int32_t link_id, LinkSessionState session_state) {
    return frame_loop_test::add_link_session(*runtime, name, link_id, session_state, kGeneration);
  }
  LinkState& state() { return **runtime->link_state().try_lock(); }

  // Serves the script after the commit; the close code.
  LinkCloseCode serve(const std::string& after_commit) {
    ScriptedFrameSource source(kStatistics + after_commit);
    LinkFrameLoopInputs inputs{
        .runtime = runtime,
        .peer_name = kPeer,
        .generation = kGeneration,
        .source = &source,
        .max_payload_length = 65535,
        .initial_phase = std::chrono::seconds(10),
        .peer_link_id = kPeerId,
        .own_link_id = kOwn,
        .big_endian_header = true,
        .direction = LinkDirection::Inbound,
        .dialect = transport::LinkDialect::Korvane,
        .budget = LinkIntakeBudget{1000, 1'000'000, true},
        .commit = [this](InitialCommitRequest) -> rt::Awaitable<bool> {
          state().sessions.at(kPeer).state = LinkSessionState::Synchronized;
          co_return true;
        },
        .log = [this](std::string_view line) { lines.emplace_back(line); }};
    const LinkCloseCode code = rt::block_on(threads, serve_linked_server(std::move(inputs)));
    forwarded = drain(*other_queue);
    to_peer = drain(*peer_queue);
    return code;
  }

  // The frame after the script: a line that shows the loop read on past the message under test.
  const std::string probe = envelope(8023, "");
  const std::string probe_line = "KORVANE_SERVER_LINK_SYNC_DISCARDED code=8023 action=after-initial-sync\n";

  rt::Runtime threads;
  std::shared_ptr<RecordingSyncHook> hook = std::make_shared<RecordingSyncHook>();
  std::shared_ptr<LinkRuntime> runtime;
  std::optional<LinkOutboundReceiver> peer_queue;
  std::optional<LinkOutboundReceiver> other_queue;
  std::vector<std::string> lines;
  std::vector<Routed> forwarded;  // what reached the other synchronized link
  std::vector<Routed> to_peer;    // what went back to the peer
};

TEST_F(LiveUserMessages, ANewUsersRecordIsAppliedAndPassedOnToTheOtherLinks) {
  EXPECT_EQ(serve(envelope(8013, user("alice")) + probe), LinkCloseCode::Violation);

  EXPECT_EQ(hook->user_syncs, std::vector<std::string>{"alice"});
  EXPECT_EQ(hook->ban_lookups, std::vector<std::string>{"alice@127.0.0.1"});
  ASSERT_EQ(forwarded.size(), 1u);
  EXPECT_EQ(forwarded.front().origin, kPeerId);
  EXPECT_EQ(forwarded.front().type, 8013);
  EXPECT_TRUE(to_peer.empty());
  EXPECT_EQ(lines, std::vector<std::string>{probe_line});
}

TEST_F(LiveUserMessages, RecordsThatDoNotDecodeOrNameThisServerOrAnUnknownOneAreDroppedWithTheirLines) {
  struct Case {
    const char* what;
    std::string frame;
    LinkCloseCode code;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"8013 too short", envelope(8013, "alice"), LinkCloseCode::Violation,
       {"KORVANE_SERVER_LINK_SYNC_DISCARDED code=8013 action=dropped\n", probe_line}},
      {"8012 too short", envelope(8012, "alice"), LinkCloseCode::Violation,
       {"KORVANE_SERVER_LINK_SYNC_DISCARDED code=8012 action=dropped\n", probe_line}},
      {"8013 of this server", envelope(8013, user("bob", kOwn)), LinkCloseCode::Violation,
       {"KORVANE_SERVER_LINK_SYNC_DISCARDED code=8013 action=own-handle\n", probe_line}},
      {"8013 of an unknown server", envelope(8013, user("carol", 77)), LinkCloseCode::Violation,
       {"KORVANE_SERVER_LINK_SYNC_DISCARDED code=8013 action=unknown-handle\n", probe_line}},
      // An 8012 of a server the peer never announced breaks the protocol: the probe is not read.
      {"8012 of an unknown server", envelope(8012, user("dave", 77)), LinkCloseCode::Violation, {}},
  };
  for (const Case& c : cases) {
    lines.clear();
    state().sessions.at(kPeer).state = LinkSessionState::AwaitingCommit;
    EXPECT_EQ(serve(c.frame + probe), c.code) << c.what;
    EXPECT_EQ(lines, c.lines) << c.what;
    EXPECT_TRUE(forwarded.empty()) << c.what;
  }
  EXPECT_TRUE(hook->user_syncs.empty());
}

TEST_F(LiveUserMessages, AServerTheTopologyRoutesThroughThePeerSinceTheCommitCountsAsKnown) {
  state().topology.server_name_by_link_id[77] = kPeer;
  EXPECT_EQ(serve(envelope(8012, user("erin", 77)) + probe), LinkCloseCode::Violation);
  EXPECT_EQ(hook->user_syncs, std::vector<std::string>{"erin"});
  EXPECT_EQ(lines, std::vector<std::string>{probe_line});
  EXPECT_EQ(forwarded.size(), 1u);
}

TEST_F(LiveUserMessages, AUserTheLinkAlreadyOwnsIsProjectedWithoutTheBanAndNameChecks) {
  hook->owned_user = "frank";
  EXPECT_EQ(serve(envelope(8013, user("frank", kPeerId, 1, "250")) + probe), LinkCloseCode::Violation);
  EXPECT_EQ(hook->upserts, std::vector<std::string>{"frank"});
  EXPECT_TRUE(hook->ban_lookups.empty());
  EXPECT_TRUE(hook->user_syncs.empty());
  EXPECT_EQ(hook->balances, std::vector<std::string>{"frank"});  // the points it carried
  EXPECT_EQ(forwarded.size(), 1u);
}

TEST_F(LiveUserMessages, ABannedUserIsRefusedByTheWholeNetworkAndItsRecordGoesNoFurther) {
  hook->banned_user = "mallory";
  EXPECT_EQ(serve(envelope(8013, user("mallory")) + probe), LinkCloseCode::Violation);

  // The removal and the ban row from this server, on every synchronized link, the sender's too.
  for (const auto* queue : {&forwarded, &to_peer}) {
    ASSERT_EQ(queue->size(), 2u);
    EXPECT_EQ((*queue)[0].origin, kOwn);
    EXPECT_EQ((*queue)[0].type, 8014);
    EXPECT_EQ((*queue)[0].payload, "mallory");
    EXPECT_EQ((*queue)[1].type, 8021);
  }
  EXPECT_TRUE(hook->user_syncs.empty());
  EXPECT_EQ(lines, std::vector<std::string>{probe_line});
}

TEST_F(LiveUserMessages, UsersAboveTheUserLevelAreNotCheckedAgainstTheBans) {
  hook->banned_user = "oscar";
  EXPECT_EQ(serve(envelope(8013, user("oscar", kPeerId, 2))), LinkCloseCode::Violation);
  EXPECT_TRUE(hook->ban_lookups.empty());
  EXPECT_EQ(hook->user_syncs, std::vector<std::string>{"oscar"});
  EXPECT_EQ(forwarded.size(), 1u);
}

TEST_F(LiveUserMessages, ACollisionSettledAsReportedSendsTheRemovalOfTheNameAndAcceptsTheRecord) {
  hook->collisions = {{"Gina", CollisionKind::LocalSession}};
  hook->user_applied = AppliedUserSync{UserSyncKind::LocalSessionsEnded, {{"gina", CollisionKind::LocalSession}}};
  EXPECT_EQ(serve(envelope(8013, user("Gina")) + probe), LinkCloseCode::Violation);

  // The removal carries the name as it came, before the record goes on.
  ASSERT_EQ(forwarded.size(), 2u);
  EXPECT_EQ(forwarded[0], (Routed{kOwn, 8014, "Gina"}));
  EXPECT_EQ(forwarded[1].type, 8013);
  ASSERT_EQ(to_peer.size(), 1u);
  EXPECT_EQ(to_peer[0], (Routed{kOwn, 8014, "Gina"}));
}

TEST_F(LiveUserMessages, ACollisionReportThatDiffersFromWhatWasFoundEndsTheLink) {
  struct Case {
    const char* what;
    std::vector<CollidingName> found;
    AppliedUserSync applied;
  };
  const Case cases[] = {
      {"another name", {{"hank", CollisionKind::LocalSession}},
       {UserSyncKind::LocalSessionsEnded, {{"ivan", CollisionKind::LocalSession}}}},
      {"another holder", {{"hank", CollisionKind::LocalSession}},
       {UserSyncKind::RemoteUserRemoved, {{"hank", CollisionKind::RemoteUser}}}},
      {"nothing found before", {}, {UserSyncKind::RemoteUserRemoved, {{"hank", CollisionKind::RemoteUser}}}},
  };
  for (const Case& c : cases) {
    lines.clear();
    state().sessions.at(kPeer).state = LinkSessionState::AwaitingCommit;
    hook->collisions = c.found;
    hook->user_applied = c.applied;
    EXPECT_EQ(serve(envelope(8013, user("hank")) + probe), LinkCloseCode::Violation) << c.what;
    EXPECT_TRUE(lines.empty()) << c.what;  // the probe was never read
    EXPECT_TRUE(forwarded.empty()) << c.what;
  }
}

TEST_F(LiveUserMessages, AStaleAnswerIsTakenAgainUntilTheEighthRoundEndsTheLink) {
  hook->stale_users = 3;
  EXPECT_EQ(serve(envelope(8013, user("judy")) + probe), LinkCloseCode::Violation);
  EXPECT_EQ(hook->user_syncs.size(), 4u);
  EXPECT_EQ(forwarded.size(), 1u);

  hook->user_syncs.clear();
  hook->stale_users = -1;
  lines.clear();
  state().sessions.at(kPeer).state = LinkSessionState::AwaitingCommit;
  EXPECT_EQ(serve(envelope(8013, user("judy")) + probe), LinkCloseCode::Violation);
  EXPECT_EQ(hook->user_syncs.size(), static_cast<std::size_t>(kRemoteUserCollisionRounds));
  EXPECT_EQ(lines, std::vector<std::string>{"KORVANE_SERVER_LINK_DEGRADED remote-user-collision-loop\n"});
  EXPECT_TRUE(forwarded.empty());
}

TEST_F(LiveUserMessages, ARemovalKicksTheUserForTheServerItCameFromAndGoesOnUnlessTheKickFailed) {
  state().topology.server_name_by_link_id[77] = kPeer;
  EXPECT_EQ(serve(envelope(8014, "kate", 77) + probe), LinkCloseCode::Violation);
  EXPECT_EQ(hook->kicks, (std::vector<std::pair<std::string, LinkServerId>>{{"kate", 77}}));
  EXPECT_EQ(forwarded, (std::vector<Routed>{{77, 8014, "kate"}}));
  EXPECT_EQ(lines, std::vector<std::string>{probe_line});

  lines.clear();
  hook->kick_error = hook_error::kUserOwnershipLock;
  state().sessions.at(kPeer).state = LinkSessionState::AwaitingCommit;
  EXPECT_EQ(serve(envelope(8014, "kate") + probe), LinkCloseCode::Violation);
  EXPECT_TRUE(forwarded.empty());
  EXPECT_EQ(lines, std::vector<std::string>{
                       "KORVANE_SERVER_LINK_SYNC_DEGRADED error_id=remote-user-user-ownership-lock\n"});
}

// A user who leaves another server and logs in here at once: the login's announcement takes the
// user-sync lock first, as this server's publications do, so it reaches the other links only
// after the removal. Ahead of it, the next server would still hold the name and end both.
TEST_F(LiveUserMessages, ARemovalGoesOnBeforeALoginHereCanAnnounceTheNameItFreed) {
  const std::string login = user("kate", kOwn);
  auto announce_login = [&login](LinkState& state) {
    auto deliveries = prepare_link_broadcast(state, kOwn, LinkFrame{8013, protocol::Bytes::copy_of(login)});
    ASSERT_TRUE(deliveries);
    flush_link_outbox(std::move(*deliveries));
  };
  std::thread publication;
  hook->on_kick = [&] {
    // The name is free from here on; the login takes it and its announcement starts at once.
    if (auto free = runtime->user_sync_lock().try_lock()) return announce_login(state());
    publication = std::thread([&] {
      auto serialized = runtime->user_sync_lock().blocking_lock();
      announce_login(*runtime->link_state().blocking_lock());
    });
  };
  EXPECT_EQ(serve(envelope(8014, "kate") + probe), LinkCloseCode::Violation);
  if (publication.joinable()) publication.join();
  const std::vector<Routed> later = drain(*other_queue);
  forwarded.insert(forwarded.end(), later.begin(), later.end());
  EXPECT_EQ(forwarded, (std::vector<Routed>{{kPeerId, 8014, "kate"}, {kOwn, 8013, login}}));
}

TEST_F(LiveUserMessages, AServerNoticeTextGoesToTheLocalSessionsOfItsCategoryAndOnToTheOtherLinks) {
  auto sink = std::make_shared<testing::RecordingNoticeSink>();
  runtime->install_notice_sink(sink);
  EXPECT_EQ(serve(envelope(8015, "404 6 killed somebody") + envelope(8015, "not a notice") + probe),
            LinkCloseCode::Violation);
  EXPECT_EQ(sink->texts, (std::vector<std::pair<std::uint8_t, std::string>>{{6, "killed somebody"}}));
  EXPECT_EQ(forwarded.size(), 2u);
  EXPECT_EQ(lines, std::vector<std::string>{probe_line});
}

TEST_F(LiveUserMessages, UserRecordsAndRemovalsBeforeTheCommitEndTheLink) {
  for (const auto& frame : {envelope(8013, user("leo")), envelope(8014, "leo")}) {
    ScriptedFrameSource source(frame + kStatistics);
    LinkFrameLoopInputs inputs{.runtime = runtime, .peer_name = kPeer, .generation = kGeneration, .source = &source,
                               .max_payload_length = 65535, .initial_phase = std::chrono::seconds(10),
                               .peer_link_id = kPeerId, .own_link_id = kOwn, .big_endian_header = true,
                               .budget = LinkIntakeBudget{1000, 1'000'000, true},
                               .commit = [](InitialCommitRequest) -> rt::Awaitable<bool> { co_return true; }};
    EXPECT_EQ(rt::block_on(threads, serve_linked_server(std::move(inputs))), LinkCloseCode::Violation);
  }
  EXPECT_TRUE(hook->user_syncs.empty());
  EXPECT_TRUE(hook->kicks.empty());
}

}  // namespace korvane::server_link::live_user_messages_test
