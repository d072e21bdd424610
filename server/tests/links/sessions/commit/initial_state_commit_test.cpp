#include "links/sessions/commit/initial_state_commit.hpp"

#include <algorithm>
#include <chrono>
#include <tuple>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "messages/channels/channel_public.hpp"
#include "messages/channels/channel_voice.hpp"
#include "messages/links/link_envelope.hpp"
#include "recording_sync_hook.hpp"
#include "rt/runtime/runtime.hpp"

namespace korvane::server_link::initial_commit_test {
namespace {

namespace transport = server_link_transport;
using testing::RecordingSyncHook;

constexpr std::int32_t kOwn = 10;
constexpr std::int32_t kPeerId = 20;
constexpr LinkGeneration kGeneration = 5;
const std::string kPeer = "[peer.example]:8888";
const std::string kRival = "[rival.example]:8888";
constexpr LinkFrameTag kDirect{false, kPeerId};

LinkFrame message(std::uint16_t type, std::string_view payload) {
  return LinkFrame{type, protocol::Bytes::copy_of(payload)};
}

ServerAnnouncement server(std::string host, std::int32_t link_id, std::int32_t parent) {
  return ServerAnnouncement{.host = std::move(host), .software = "x", .server_name = "name" + std::to_string(link_id),
                            .link_id = link_id, .parent_link_id = parent, .port = 8888};
}

LinkFrame user(std::string_view name, std::string_view points_tail = "") {
  return message(8012, std::string(name) + " cred t 1 0 0 0 0 0 0 0 0 0 0 20 0 0" + std::string(points_tail));
}

class InitialCommitTest : public ::testing::Test {
 public:
  InitialCommitTest()
      : runtime(std::make_shared<LinkRuntime>(LinkRuntimeParts{
            .identity = LinkIdentity("Korvane Server", "19", "", kOwn, [] { return "hub.example"; }),
            .max_frame_length = 65535})) {
    runtime->install_sync_hook(hook);
    peer_queue.emplace(add_session(kPeer, kPeerId, LinkSessionState::AwaitingCommit, kGeneration));
    directory().direct_servers[kPeer] = DirectServerEntry{server("peer.example", kPeerId, kOwn), kGeneration};
  }

  LinkOutboundReceiver add_session(const std::string& name, std::int32_t link_id, LinkSessionState session_state,
                                   LinkGeneration generation) {
    auto [sender, receiver] = rt::mpsc::unbounded<LinkOutboundMessage>();
    LinkSession session = new_link_session(generation, std::move(sender));
    session.state = session_state;
    LinkState& s = state();
    s.sessions.insert_or_assign(name, std::move(session));
    s.topology.claimed_peer_names.insert(name);
    s.topology.server_name_by_link_id[link_id] = name;
    s.topology.alternate_link_id_by_peer_name[name] = link_id;
    return std::move(receiver);
  }
  LinkState& state() { return **runtime->link_state().try_lock(); }
  LinkServerDirectory& directory() { return **runtime->directory().try_lock(); }

  void take(const LinkFrame& frame, LinkFrameTag tag = kDirect) {
    note_frame_type(intake, frame.type);
    ASSERT_NE(take_initial_state_frame(intake, settings, frame, tag).outcome, LinkFrameOutcome::Terminate);
  }

  bool commit(std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() +
                                                                 std::chrono::seconds(30)) {
    auto run = initial_state_commit(InitialCommitContext{runtime, kPeer, kGeneration, kPeerId, kOwn});
    InitialCommitRequest request{intake, settings, message(214, "1 2 3 4"), LinkFrameTag{true, kPeerId}, deadline};
    return rt::block_on(threads, run(std::move(request)));
  }

  // The inner types of the envelopes queued for a session.
  static std::vector<std::uint16_t> queued_inner_types(LinkOutboundReceiver& queue) {
    std::vector<std::uint16_t> types;
    while (auto queued = queue.try_recv()) {
      auto routed = protocol::decode_link_routed_message(queued->frame, 65535);
      types.push_back(routed.ok() ? routed->inner_type : queued->frame.type);
    }
    return types;
  }

  rt::Runtime threads;
  std::shared_ptr<RecordingSyncHook> hook = std::make_shared<RecordingSyncHook>();
  std::shared_ptr<LinkRuntime> runtime;
  std::optional<LinkOutboundReceiver> peer_queue;
  std::vector<std::string> lines;
  IntakeSettings settings{LinkDirection::Inbound, transport::LinkDialect::Korvane, true, kPeerId, kOwn,
                          [this](std::string_view line) { lines.emplace_back(line); }};
  InitialStateIntake intake = new_initial_state_intake(kPeerId, kOwn, "peer.example");
};

TEST_F(InitialCommitTest, AWholeStateIsHandedOverInOneStepAndTheLinkIsSynchronized) {
  take(*transport::encode_server_announcement(server("behind.example", 30, kPeerId), transport::kLinkTextCp932));
  take(message(8029, "peer.example peer-nick 1"), LinkFrameTag{true, kPeerId});
  take(message(8023, ""));
  take(message(8024, "bob!* op 100 0 0 use 0 reason"));
  take(message(8025, ""));
  take(message(8026, "carol cred 1 0 0 0 0 0 0 admin op"));
  take(user("alice"));
  take(message(8008, "#music 1 topic 0 user 0"));
  take(message(400, "alice #music"));
  ASSERT_TRUE(commit()) << ::testing::PrintToString(lines);

  ASSERT_EQ(hook->applied.size(), 1u);
  const LinkSyncBatch& batch = hook->applied[0];
  ASSERT_EQ(batch.users.size(), 1u);
  EXPECT_EQ(batch.users[0].user.name, "alice");
  ASSERT_TRUE(batch.bans && batch.accounts);
  EXPECT_EQ(batch.bans->size(), 1u);
  EXPECT_EQ(batch.accounts->size(), 1u);
  ASSERT_EQ(batch.channels.size(), 1u);
  EXPECT_EQ(batch.channels[0].members, std::vector<std::string>{"alice"});
  EXPECT_EQ(batch.peer_alias, "peer-nick");
  EXPECT_EQ(hook->applied_link, (LinkSessionRef{kGeneration, kPeerId}));
  EXPECT_EQ(hook->stats, (std::vector<std::pair<LinkServerId, bool>>{{kPeerId, true}}));

  EXPECT_EQ(state().sessions.at(kPeer).state, LinkSessionState::Synchronized);
  EXPECT_EQ(state().topology.server_name_by_link_id.at(30), kPeer) << "the server behind the peer is routed through it";
  EXPECT_EQ(directory().servers_via.at(kPeer).size(), 1u);
  EXPECT_EQ(directory().direct_servers.at(kPeer).announcement.alias, "peer-nick");
}

// The links already synchronized hear of the servers behind the peer by their announcements,
// then of their aliases (the announcement carries none), each from that server's own link id.
TEST_F(InitialCommitTest, TheOtherLinksHearTheAliasesOfThePeerAndOfTheServersBehindIt) {
  auto other = add_session("[other.example]:8888", 40, LinkSessionState::Synchronized, 9);
  take(*transport::encode_server_announcement(server("behind.example", 30, kPeerId), transport::kLinkTextCp932));
  take(message(8029, "name30 Behind 0"), LinkFrameTag{true, 30});
  take(*transport::encode_server_announcement(server("plain.example", 31, kPeerId), transport::kLinkTextCp932));
  take(message(8029, "peer.example peer-nick 1"), LinkFrameTag{true, kPeerId});
  // Links that read their state while the peer's was coming in: one forming at the commit, one
  // still registering.
  auto forming = add_session("[forming.example]:8888", 41, LinkSessionState::AwaitingCommit, 11);
  auto registering = add_session("[registering.example]:8888", 42, LinkSessionState::Registered, 12);
  ASSERT_TRUE(commit()) << ::testing::PrintToString(lines);

  // The forming one holds the aliases for after its own commit, behind the servers its
  // catch-up announces; the one registering will read them with its state.
  std::vector<std::tuple<std::int32_t, std::uint16_t, std::string>> held;
  for (const auto& item : state().sessions.at("[forming.example]:8888").outbox) {
    auto routed = protocol::decode_link_routed_message(item.frame, 65535);
    ASSERT_TRUE(routed.ok());
    held.emplace_back(routed->route, routed->inner_type, routed->inner_payload.to_string());
  }
  EXPECT_EQ(held, (std::vector<std::tuple<std::int32_t, std::uint16_t, std::string>>{
                      {kPeerId, 8029, "peer.example peer-nick 1"},
                      {30, 8029, "behind.example Behind 0"},
                  }));
  EXPECT_FALSE(forming.try_recv()) << "a forming link's copies wait for its commit";
  EXPECT_TRUE(state().sessions.at("[registering.example]:8888").outbox.empty());
  EXPECT_FALSE(registering.try_recv());

  std::vector<std::tuple<std::int32_t, std::uint16_t, std::string>> heard;
  while (auto queued = other.try_recv()) {
    auto routed = protocol::decode_link_routed_message(queued->frame, 65535);
    ASSERT_TRUE(routed.ok());
    if (routed->inner_type == 214) continue;
    heard.emplace_back(routed->route, routed->inner_type,
                       routed->inner_type == 8029 ? routed->inner_payload.to_string() : std::string());
  }
  EXPECT_EQ(heard, (std::vector<std::tuple<std::int32_t, std::uint16_t, std::string>>{
                       {kPeerId, 8011, ""},
                       {kPeerId, 8011, ""},
                       {kPeerId, 8029, "peer.example peer-nick 1"},
                       {30, 8029, "behind.example Behind 0"},
                   }));
  EXPECT_TRUE(std::ranges::none_of(queued_inner_types(*peer_queue), [](std::uint16_t type) { return type == 8029; }))
      << "the peer is not told its own aliases";
}

TEST_F(InitialCommitTest, AUserALocalBanMatchesLeavesTheStateAndTheBanGoesToTheLink) {
  hook->banned_user = "mallory";
  take(user("alice"));
  take(user("mallory"));
  take(message(8008, "#music 1 topic 0 user 4"));
  take(message(400, "alice #music"));
  take(message(400, "mallory #music"));
  ASSERT_TRUE(commit()) << ::testing::PrintToString(lines);
  ASSERT_EQ(hook->applied.size(), 1u);
  ASSERT_EQ(hook->applied[0].users.size(), 1u);
  EXPECT_EQ(hook->applied[0].users[0].user.name, "alice");
  EXPECT_EQ(hook->applied[0].channels[0].members, std::vector<std::string>{"alice"});
  EXPECT_EQ(queued_inner_types(*peer_queue), (std::vector<std::uint16_t>{8014, 8021}));
}

// The users of the peer's state go on to the links already synchronized once the commit has
// applied them, after the announcements of the servers they are on; a user that a local ban
// or a colliding name kept out goes nowhere (the ban itself, and the removal of the colliding
// name, go to every link). A link still
// in its initial exchange gets them in its outbox, a link still registering none; a link that
// was forming while the rows arrived and is synchronized at the commit gets them at once.
TEST_F(InitialCommitTest, TheOtherLinksHearThePeersUsersThatTheCommitKept) {
  auto other = add_session("[other.example]:8888", 40, LinkSessionState::InitialSync, 9);
  hook->banned_user = "mallory";
  hook->collisions = {CollidingName{"Carol", CollisionKind::LocalSession}};
  take(*transport::encode_server_announcement(server("behind.example", 30, kPeerId), transport::kLinkTextCp932));
  for (const auto* name : {"alice", "mallory", "carol", "dave"}) take(user(name));
  state().sessions.at("[other.example]:8888").state = LinkSessionState::Synchronized;
  auto forming = add_session("[forming.example]:8888", 41, LinkSessionState::InitialSync, 11);
  auto registering = add_session("[registering.example]:8888", 42, LinkSessionState::Registered, 12);
  ASSERT_TRUE(commit()) << ::testing::PrintToString(lines);

  std::vector<std::string> held;
  for (const auto& item : state().sessions.at("[forming.example]:8888").outbox) {
    auto routed = protocol::decode_link_routed_message(item.frame, 65535);
    ASSERT_TRUE(routed.ok());
    EXPECT_EQ(routed->route, kOwn);
    const std::string payload = routed->inner_payload.to_string();
    if (routed->inner_type == 8012) held.push_back(payload.substr(0, payload.find(' ')));
  }
  EXPECT_EQ(held, (std::vector<std::string>{"alice", "dave"}));
  EXPECT_TRUE(state().sessions.at("[registering.example]:8888").outbox.empty());
  EXPECT_FALSE(forming.try_recv()) << "a forming link's copies wait for its commit";
  EXPECT_FALSE(registering.try_recv());

  std::vector<std::pair<std::uint16_t, std::string>> heard;
  while (auto queued = other.try_recv()) {
    auto routed = protocol::decode_link_routed_message(queued->frame, 65535);
    ASSERT_TRUE(routed.ok());
    if (routed->inner_type == 214) continue;
    const std::string payload = routed->inner_payload.to_string();
    heard.emplace_back(routed->inner_type, routed->inner_type == 8012 ? payload.substr(0, payload.find(' ')) : "");
  }
  EXPECT_EQ(heard, (std::vector<std::pair<std::uint16_t, std::string>>{
                       {8011, ""}, {8014, ""}, {8021, ""}, {8014, ""}, {8012, "alice"}, {8012, "dave"}}))
      << "the servers first, then the ban of mallory, the removal of carol, then the users kept";
}

// A name the peer reports while another server already does, or while a local session holds
// it, is kept by neither (the hook drops both and ends the session), so the commit tells every
// link to remove it: the peer, the links synchronized, and in the outbox those still in their
// initial exchange, since the state they were sent may name it. Neither user is passed on; a
// user that collides with nothing is, and so is one a login still running here gave way to.
TEST_F(InitialCommitTest, ANameHeldElsewhereIsRemovedOnEveryLinkAndPassedOnToNone) {
  struct Case {
    std::string name;
    CollisionKind kind;
    bool removed;
  };
  const std::vector<Case> cases = {
      {"Carol", CollisionKind::RemoteUser, true},
      {"Erin", CollisionKind::LocalSession, true},
      {"Fay", CollisionKind::LocalLogin, false},
  };
  auto other = add_session("[other.example]:8888", 40, LinkSessionState::Synchronized, 9);
  auto forming = add_session("[forming.example]:8888", 41, LinkSessionState::InitialSync, 11);
  auto registering = add_session("[registering.example]:8888", 42, LinkSessionState::Registered, 12);
  for (const auto& c : cases) hook->collisions.push_back(CollidingName{c.name, c.kind});
  for (const auto* name : {"alice", "Carol", "Erin", "Fay"}) take(user(name));
  ASSERT_TRUE(commit()) << ::testing::PrintToString(lines);

  // (type, first argument) of each user message a queue or an outbox holds.
  using Heard = std::vector<std::pair<std::uint16_t, std::string>>;
  const auto user_messages = [](const std::vector<LinkFrame>& frames) {
    Heard heard;
    for (const auto& frame : frames) {
      auto routed = protocol::decode_link_routed_message(frame, 65535);
      EXPECT_TRUE(routed.ok());
      if (!routed.ok() || (routed->inner_type != 8012 && routed->inner_type != 8014)) continue;
      EXPECT_EQ(routed->route, kOwn);
      const std::string payload = routed->inner_payload.to_string();
      heard.emplace_back(routed->inner_type, payload.substr(0, payload.find(' ')));
    }
    return heard;
  };
  const auto drained = [](LinkOutboundReceiver& queue) {
    std::vector<LinkFrame> frames;
    while (auto queued = queue.try_recv()) frames.push_back(queued->frame);
    return frames;
  };
  std::vector<LinkFrame> held;
  for (const auto& item : state().sessions.at("[forming.example]:8888").outbox) held.push_back(item.frame);

  Heard removals;
  for (const auto& c : cases) {
    if (c.removed) removals.emplace_back(8014, c.name);
  }
  Heard passed_on = removals;
  passed_on.emplace_back(8012, "alice");
  passed_on.emplace_back(8012, "Fay");
  EXPECT_EQ(user_messages(drained(*peer_queue)), removals) << "the peer holds one of the two";
  EXPECT_EQ(user_messages(drained(other)), passed_on);
  EXPECT_EQ(user_messages(held), passed_on);
  EXPECT_FALSE(forming.try_recv()) << "a forming link's copies wait for its commit";
  EXPECT_TRUE(drained(registering).empty()) << "a link still registering is sent a state read later";
  EXPECT_TRUE(state().sessions.at("[registering.example]:8888").outbox.empty());
}

// The channels the commit made (by their definition here, or with the state the hook applied)
// go on as they were defined to the links synchronized at the commit and wait in the outbox of
// those still forming, behind the peer's users and ahead of the joins into them; a channel this
// server had before, and one defined in an envelope from behind the peer, do not.
TEST_F(InitialCommitTest, TheOtherLinksHearTheDefinitionsOfTheChannelsTheCommitMade) {
  auto other = add_session("[other.example]:8888", 40, LinkSessionState::InitialSync, 9);
  hook->created_channels = {"#made"};
  hook->link_defined_channels = {"#Joined"};
  take(user("alice"));
  const LinkFrame made = message(8008, "#made 0 \"made here\" 42 user 0");
  const LinkFrame joined = message(8008, "#Joined 0 topic 7 user 4");
  take(made);
  take(joined);
  take(message(8008, "#local 0 topic 0 user 0"));
  take(message(8008, "#relayed 0 topic 0 user 0"), LinkFrameTag{true, kPeerId});
  for (const auto* channel : {"#made", "#Joined", "#local", "#relayed"}) {
    take(message(400, std::string("alice ") + channel));
  }
  state().sessions.at("[other.example]:8888").state = LinkSessionState::Synchronized;
  auto forming = add_session("[forming.example]:8888", 41, LinkSessionState::AwaitingCommit, 11);
  ASSERT_TRUE(commit()) << ::testing::PrintToString(lines);

  EXPECT_EQ(hook->definitions, (std::vector<std::string>{"#made", "#Joined", "#local", "#relayed"}));
  using Heard = std::vector<std::pair<std::uint16_t, std::string>>;
  const auto read = [](const LinkFrame& envelope, Heard& heard) {
    auto routed = protocol::decode_link_routed_message(envelope, 65535);
    ASSERT_TRUE(routed.ok());
    if (routed->inner_type == 214 || routed->inner_type == 8011) return;
    const std::string payload = routed->inner_payload.to_string();
    heard.emplace_back(routed->inner_type, routed->inner_type == 8012 ? payload.substr(0, payload.find(' ')) : payload);
  };
  Heard synchronized;
  while (auto queued = other.try_recv()) read(queued->frame, synchronized);
  Heard held;
  for (const auto& item : state().sessions.at("[forming.example]:8888").outbox) read(item.frame, held);
  const Heard expected{{8012, "alice"},
                       {8008, made.payload.to_string()},
                       {8008, joined.payload.to_string()},
                       {400, "alice #made"},
                       {400, "alice #Joined"},
                       {400, "alice #local"},
                       {400, "alice #relayed"}};
  EXPECT_EQ(synchronized, expected);
  EXPECT_EQ(held, expected);
  EXPECT_FALSE(forming.try_recv()) << "a forming link's copies wait for its commit";
}

TEST_F(InitialCommitTest, NothingIsAppliedWhenTheCommitCannotHold) {
  struct Case {
    std::string name;
    std::function<void(InitialCommitTest&)> arrange;
    bool deadline_passed = false;
  };
  const Case cases[] = {
      {"the deadline passed", [](InitialCommitTest&) {}, true},
      {"the session was displaced", [](InitialCommitTest& t) { t.state().sessions.at(kPeer).state = LinkSessionState::Displaced; }},
      {"the session was admitted again", [](InitialCommitTest& t) { t.state().sessions.at(kPeer).generation = kGeneration + 1; }},
  };
  for (const auto& c : cases) {
    InitialCommitTest& t = *this;
    c.arrange(t);
    take(user("alice"));
    const auto deadline = c.deadline_passed ? std::chrono::steady_clock::now() - std::chrono::seconds(1)
                                            : std::chrono::steady_clock::now() + std::chrono::seconds(30);
    EXPECT_FALSE(commit(deadline)) << c.name;
    EXPECT_TRUE(hook->applied.empty()) << c.name;
    EXPECT_EQ(hook->previews, 0) << c.name;
    EXPECT_NE(state().sessions.at(kPeer).state, LinkSessionState::Synchronized) << c.name;
    // Fresh state for the next case.
    state().sessions.at(kPeer).state = LinkSessionState::AwaitingCommit;
    state().sessions.at(kPeer).generation = kGeneration;
    intake = new_initial_state_intake(kPeerId, kOwn, "peer.example");
  }
}

TEST_F(InitialCommitTest, AStalePreviewIsTakenAgainAndAHookErrorEndsTheLinkWithItsId) {
  // Logins here without a pause keep making the preview stale: the commit goes on taking it
  // until one holds, past its first rounds.
  for (const int stale : {2, kCommitPreviewRounds + 12}) {
    state().sessions.at(kPeer).state = LinkSessionState::AwaitingCommit;
    hook->previews = 0;
    hook->stale_rounds = stale;
    intake = new_initial_state_intake(kPeerId, kOwn, "peer.example");
    take(user("alice"));
    ASSERT_TRUE(commit()) << stale;
    EXPECT_EQ(hook->previews, stale + 1);
  }

  // Stale up to the deadline, or a hook error: the link ends with the line.
  struct Case {
    int stale_rounds;
    std::optional<LinkSyncErrorId> error;
    std::string line;
  };
  const Case cases[] = {
      {1'000'000, std::nullopt, "KORVANE_SERVER_LINK_SYNC_DEGRADED error_id=initial-sync-commit-collision-preview-stale\n"},
      {0, hook_error::kSyncPersistence, "KORVANE_SERVER_LINK_SYNC_DEGRADED error_id=initial-sync-commit-inbound-sync-persistence\n"},
  };
  for (const auto& c : cases) {
    state().sessions.at(kPeer).state = LinkSessionState::AwaitingCommit;
    lines.clear();
    hook->applied.clear();
    hook->stale_rounds = c.stale_rounds;
    hook->error = c.error;
    intake = new_initial_state_intake(kPeerId, kOwn, "peer.example");
    take(user("alice"));
    EXPECT_FALSE(commit(std::chrono::steady_clock::now() + std::chrono::milliseconds(200))) << c.line;
    EXPECT_EQ(lines, std::vector<std::string>{c.line});
    EXPECT_TRUE(hook->applied.empty());
    EXPECT_EQ(state().sessions.at(kPeer).state, LinkSessionState::AwaitingCommit);
  }
}

TEST_F(InitialCommitTest, ACatchUpMessageWithoutItsPendingEntryFailsTheCommit) {
  PeerCatchUp catch_up{.generation = kGeneration};
  catch_up.sent_announcements[40] = server("gone.example", 40, kOwn);
  catch_up.changes[40] = RecordedServerChange{std::nullopt, message(8004, "gone.example"), 1, 40, kOwn};
  directory().peer_index[kPeer] = catch_up;
  EXPECT_FALSE(commit());
  EXPECT_EQ(state().sessions.at(kPeer).state, LinkSessionState::AwaitingCommit);
  EXPECT_TRUE(directory().peer_index.contains(kPeer)) << "the directory copy was not installed";

  state().sessions.at(kPeer).pending_topology.push_back(
      PendingTopologyEntry{message(8004, "gone.example"), message(8003, "wrapped"), std::nullopt, 1, kOwn});
  EXPECT_TRUE(commit());
  EXPECT_FALSE(directory().peer_index.contains(kPeer));
}

TEST_F(InitialCommitTest, ADirectServerWhoseIdThePeerAnnouncesIsDisplacedAndItsUsersDropped) {
  constexpr LinkGeneration kRivalGeneration = 3;
  add_session(kRival, 30, LinkSessionState::Synchronized, kRivalGeneration);
  directory().direct_servers[kRival] = DirectServerEntry{server("rival.example", 30, kOwn), kRivalGeneration};
  take(*transport::encode_server_announcement(server("rival.example", 30, kPeerId), transport::kLinkTextCp932));
  ASSERT_TRUE(commit()) << ::testing::PrintToString(lines);
  EXPECT_EQ(state().sessions.at(kRival).state, LinkSessionState::Displaced);
  EXPECT_EQ(hook->dropped, std::vector<LinkGeneration>{kRivalGeneration});
  EXPECT_FALSE(directory().direct_servers.contains(kRival));
}

TEST_F(InitialCommitTest, ABalanceFollowsOnlyForAUserTheLinkOwns) {
  hook->owned_user = "alice";
  take(user("alice", " 7"));
  take(user("bob", " 9"));
  ASSERT_TRUE(commit());
  EXPECT_EQ(hook->balances, std::vector<std::string>{"alice"});
}

}  // namespace
}  // namespace korvane::server_link::initial_commit_test

namespace korvane::server_link::initial_commit_test {
namespace {

LinkFrame user_at(std::string_view name, std::int32_t home) {
  return message(8012, std::string(name) + " cred t 1 0 0 0 0 0 0 0 0 0 0 " + std::to_string(home) + " 0 0");
}

// The links already synchronized learn which channels the peer's users are in, as the joins
// travel while a link is up: a 400 from the member's home server, with its operator or voice
// mark. Members that a ban or a colliding name kept out, and names that are no user of this
// state, stay out; the peer itself is told nothing back.
TEST_F(InitialCommitTest, TheOtherLinksHearTheChannelsOfThePeersUsersThatTheCommitKept) {
  auto other = add_session("[other.example]:8888", 40, LinkSessionState::Synchronized, 9);
  auto forming = add_session("[forming.example]:8888", 41, LinkSessionState::AwaitingCommit, 11);
  hook->banned_user = "mallory";
  hook->collisions = {CollidingName{"Carol", CollisionKind::LocalSession}};
  take(*transport::encode_server_announcement(server("behind.example", 30, kPeerId), transport::kLinkTextCp932));
  for (const auto* name : {"alice", "mallory", "carol", "erin"}) take(user_at(name, kPeerId));
  take(user_at("dave", 30));
  take(message(8008, "#music 1 topic 0 user 4"));
  for (const auto* name : {"alice", "mallory", "carol", "dave", "bob"}) take(message(400, std::string(name) + " #music"));
  take(protocol::encode_link_channel_member("#music", "alice", kPeerId, true, true), LinkFrameTag{true, kPeerId});
  take(protocol::encode_link_voice_state("#music", "dave", kPeerId, true, true));
  take(message(8008, "#quiet 1 topic 0 user 0"));
  take(message(400, "Erin #quiet"));
  ASSERT_TRUE(commit()) << ::testing::PrintToString(lines);

  std::vector<std::tuple<std::int32_t, std::uint16_t, std::string>> heard;
  while (auto queued = other.try_recv()) {
    auto routed = protocol::decode_link_routed_message(queued->frame, 65535);
    ASSERT_TRUE(routed.ok());
    if (routed->inner_type != 400 && routed->inner_type != 8009 && routed->inner_type != 8010) continue;
    heard.emplace_back(routed->route, routed->inner_type, routed->inner_payload.to_string());
  }
  // A link still in its initial exchange holds the same, behind the users they name.
  std::vector<std::tuple<std::int32_t, std::uint16_t, std::string>> held;
  std::vector<std::uint16_t> held_types;
  for (const auto& item : state().sessions.at("[forming.example]:8888").outbox) {
    auto routed = protocol::decode_link_routed_message(item.frame, 65535);
    ASSERT_TRUE(routed.ok());
    held_types.push_back(routed->inner_type);
    if (routed->inner_type != 400 && routed->inner_type != 8009 && routed->inner_type != 8010) continue;
    held.emplace_back(routed->route, routed->inner_type, routed->inner_payload.to_string());
  }
  const auto marks = [](std::uint16_t type, std::string_view member, std::int32_t home) {
    const LinkFrame frame = type == 8010 ? protocol::encode_link_channel_member("#music", member, home, true, false)
                                         : protocol::encode_link_voice_state("#music", member, home, true, false);
    return std::tuple<std::int32_t, std::uint16_t, std::string>{home, type, frame.payload.to_string()};
  };
  const std::vector<std::tuple<std::int32_t, std::uint16_t, std::string>> expected{
      {kPeerId, 400, "alice #music"},
      marks(8010, "alice", kPeerId),
      {30, 400, "dave #music"},
      marks(8009, "dave", 30),
      {kPeerId, 400, "Erin #quiet"},
  };
  EXPECT_EQ(heard, expected);
  EXPECT_EQ(held, expected);
  std::optional<std::size_t> last_user;
  std::optional<std::size_t> first_join;
  for (std::size_t i = 0; i < held_types.size(); ++i) {
    if (held_types[i] == 8012) last_user = i;
    if (held_types[i] == 400 && !first_join) first_join = i;
  }
  ASSERT_TRUE(last_user && first_join);
  EXPECT_LT(*last_user, *first_join) << "a join before its user";
  EXPECT_FALSE(forming.try_recv());
  EXPECT_TRUE(std::ranges::none_of(queued_inner_types(*peer_queue), [](std::uint16_t type) { return type == 400; }))
      << "the peer is not told its own members";
}

}  // namespace
}  // namespace korvane::server_link::initial_commit_test
