#include "links/sync/inbound/remote_user_ownership.hpp"

#include <gtest/gtest.h>

#include "inbound_test_support.hpp"
#include "links/sync/inbound/remote_kick.hpp"

namespace korvane::link_sync_inbound {
namespace remote_ownership_test {

using channel_membership::testing::member;
using server_link::IncomingUserRecord;
using server_link::LinkSessionRef;
using server_link::UpsertNoticeResult;

constexpr LinkSessionRef kLink{5, 10};

IncomingUserRecord record(std::string name, std::vector<std::string> channels = {}, std::uint8_t speed = 3) {
  IncomingUserRecord r;
  r.user.name = std::move(name);
  r.user.link_id = kLink.link_id;
  r.user.level = 1;
  r.user.value12 = speed;
  r.user.credential = protocol::SecretBytes(std::string_view("secret"));
  r.channels = std::move(channels);
  return r;
}

struct RemoteOwnership : testing::HookWorld, ::testing::Test {
  void SetUp() override {
    add("#jazz");
    add("#pop");
    join("#jazz", member("listener", 1));
    join("#pop", member("listener", 1));
  }
};

TEST_F(RemoteOwnership, UpsertOfANewUserEntersTheRecordsChannelsAndTellsTheMembers) {
  auto previous = upsert_remote_user(services(), "bob", kLink, record("bob", {"#jazz"}));

  ASSERT_TRUE(previous.has_value());
  EXPECT_FALSE(previous->has_value());
  EXPECT_EQ(directory->find_remote_user("bob").value()->link, kLink.generation);
  EXPECT_EQ(directory->remote_user_channels("bob").value(), std::vector<std::string>{"#jazz"});
  EXPECT_EQ(linked_count("#jazz", kLink.generation), 1u);
  EXPECT_EQ(delivered.size(), 1u);
  EXPECT_TRUE(directory->tables_consistent().value());
}

// An update of a user the same link session reported keeps the channels it sits in; a user of
// another link session under that name leaves its channels first.
TEST_F(RemoteOwnership, UpsertKeepsTheChannelsOfItsOwnLinksUserAndPartsAnotherLinksUser) {
  struct Case {
    const char* what;
    remote_user_directory::LinkId earlier_link;
    std::vector<std::string> channels_after;
    std::uint64_t earlier_count_after;
    std::size_t notices;
  };
  for (const Case& c : {Case{"same link session", kLink.generation, {"#jazz"}, 1, 0},
                        Case{"another link session", 3, {"#pop"}, 0, 2}}) {
    SCOPED_TRACE(c.what);
    remote("carol", c.earlier_link, 30, {"#jazz"});
    delivered.clear();

    auto previous = upsert_remote_user(services(), "carol", kLink, record("carol", {"#pop"}, 7));

    ASSERT_TRUE(previous.has_value()) << previous.error();
    ASSERT_TRUE(previous->has_value());
    EXPECT_EQ((*previous)->link, c.earlier_link);
    const auto stored = directory->find_remote_user("carol").value().value();
    EXPECT_EQ(stored.link, kLink.generation);
    EXPECT_EQ(stored.server_id, kLink.link_id);
    EXPECT_EQ(stored.speed, 7);
    EXPECT_EQ(directory->remote_user_channels("carol").value(), c.channels_after);
    EXPECT_EQ(linked_count("#jazz", c.earlier_link), c.earlier_count_after);
    EXPECT_EQ(delivered.size(), c.notices);  // a part from #jazz and a join to #pop
    EXPECT_TRUE(directory->tables_consistent().value());
    EXPECT_TRUE(announcer->arrived.empty());
    drop_link_users(services(), kLink.generation);
    drop_link_users(services(), 3);
  }
}

// A server reports its user again when the user's share count changes: what other servers are
// shown of the user changed, and the announcer hears of it (not as an arrival).
TEST_F(RemoteOwnership, AKnownUserReportedAgainWithANewShareCountIsToldAsChanged) {
  const auto sharing = [](std::uint64_t shared) {
    IncomingUserRecord r = record("erin");
    r.user.value13 = shared;
    return r;
  };
  ASSERT_TRUE(upsert_remote_user(services(), "erin", kLink, sharing(0)).has_value());
  struct Case {
    const char* what;
    std::uint64_t shared;
    std::vector<std::string> told;
  };
  const Case cases[] = {
      {"the same record", 0, {}},
      {"a new share count", 4, {"changed erin"}},
      {"that count again", 4, {}},
  };
  for (const auto& c : cases) {
    announcer->told.clear();
    ASSERT_TRUE(upsert_remote_user(services(), "erin", kLink, sharing(c.shared)).has_value()) << c.what;
    EXPECT_EQ(announcer->told, c.told) << c.what;
  }
  EXPECT_EQ(directory->find_remote_user("erin").value()->update_values[6], 4);
}

TEST_F(RemoteOwnership, UpsertWhosePreviousCredentialIsStillHeldElsewhereReportsItAndKeepsTheNewEntry) {
  ASSERT_TRUE(upsert_remote_user(services(), "dave", kLink, record("dave")).has_value());
  const auto held = directory->find_remote_user("dave").value().value();  // shares the credential
  ASSERT_TRUE(held.credential);

  auto previous = upsert_remote_user(services(), "dave", kLink, record("dave"));

  EXPECT_EQ(previous.error(), server_link::hook_error::kSecretShared);
  EXPECT_EQ(*directory->find_remote_user("dave").value()->credential, "secret");
}

TEST_F(RemoteOwnership, UpsertWithNoticesLeavesALocalNameAloneAndPartsAReplacedUserWithoutTellingWatchers) {
  session_registry::testing::commit_online_session(*sessions, "erin", 1);
  const auto revision = directory->read_directory_revision().value();
  EXPECT_EQ(upsert_remote_user_with_notices(services(), "Erin", kLink, record("Erin")).value(),
            UpsertNoticeResult::LocalSessionHolds);
  EXPECT_EQ(directory->read_directory_revision().value(), revision);

  remote("frank", kLink.generation, kLink.link_id, {"#jazz", "#pop"});
  EXPECT_EQ(upsert_remote_user_with_notices(services(), "frank", kLink, record("frank")).value(),
            UpsertNoticeResult::Replaced);
  EXPECT_TRUE(directory->remote_user_channels("frank").value().empty());
  EXPECT_EQ(linked_count("#jazz", kLink.generation), 0u);
  EXPECT_EQ(linked_count("#pop", kLink.generation), 0u);
  EXPECT_EQ(delivered.size(), 2u);
  EXPECT_TRUE(announcer->arrived.empty());

  EXPECT_EQ(upsert_remote_user_with_notices(services(), "gina", kLink, record("gina")).value(),
            UpsertNoticeResult::Added);
  EXPECT_EQ(announcer->arrived, std::vector<std::string>{"gina"});
  EXPECT_TRUE(directory->tables_consistent().value());
}

TEST_F(RemoteOwnership, CleanupEndsEveryLocalSessionOfTheNameOrReportsThatNoneWasThere) {
  EXPECT_EQ(cleanup_colliding_local_sessions(services(), "hank").error(), server_link::hook_error::kCollisionMissing);

  auto first = session_registry::testing::commit_online_session(*sessions, "hank", 1);
  ASSERT_TRUE(cleanup_colliding_local_sessions(services(), "HANK").has_value());
  EXPECT_TRUE(sessions->lookup_user_sessions("hank").value().empty());
  EXPECT_TRUE(first.receiver.stop_signal().borrow());
}

// --- A user a linked server removed ---

struct RemoteKick : RemoteOwnership {
  void SetUp() override {
    RemoteOwnership::SetUp();
    ASSERT_TRUE(directory->record_remote_server({kLink.link_id, "ten.example", "Ten", kLink.generation, 1}));
  }
  // The frames of the message the session was sent, and whether the session was told to end after them.
  std::pair<std::vector<std::string>, bool> taken(session_registry::testing::OnlineSession& session) {
    auto message = session.receiver.try_take();
    if (!message) return {{}, false};
    std::vector<std::string> frames;
    for (const auto& frame : message->frames) frames.emplace_back(frame.view());
    return {frames, message->kind == session_registry::EgressMessage::Kind::FramesThenClose};
  }
};

TEST_F(RemoteKick, ARemoteUserLeavesItsChannelsAndTheWatchersAreTold) {
  remote("ivan", kLink.generation, kLink.link_id, {"#jazz"});

  ASSERT_TRUE(apply_remote_kick(services(), "Ivan", kLink.link_id).has_value());

  EXPECT_FALSE(directory->find_remote_user("ivan").value().has_value());
  EXPECT_EQ(linked_count("#jazz", kLink.generation), 0u);
  EXPECT_EQ(delivered.size(), 1u);
  EXPECT_EQ(announcer->departed, (std::vector<std::pair<std::string, bool>>{{"ivan", false}}));
  EXPECT_TRUE(directory->tables_consistent().value());
}

TEST_F(RemoteKick, LocalSessionsOfTheNameAreToldWhichServerEndedThemAndTheDirectoryIsLeftAlone) {
  auto judy = session_registry::testing::commit_online_session(*sessions, "judy", 1);
  remote("other", 3, 30);
  const auto revision = directory->read_directory_revision().value();

  ASSERT_TRUE(apply_remote_kick(services(), "judy", kLink.link_id).has_value());

  const auto [frames, closes] = taken(judy);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_NE(frames.front().find("You were killed by server Ten."), std::string::npos) << frames.front();
  EXPECT_TRUE(closes);
  EXPECT_EQ(directory->read_directory_revision().value(), revision);
  EXPECT_TRUE(announcer->departed.empty());
  EXPECT_TRUE(lines.str().empty()) << lines.str();
}

TEST_F(RemoteKick, AKickFromAServerNotKnownHereStillEndsTheLocalSessionWithItsLine) {
  auto kate = session_registry::testing::commit_online_session(*sessions, "kate", 1);

  ASSERT_TRUE(apply_remote_kick(services(), "kate", 77).has_value());

  EXPECT_TRUE(taken(kate).first.empty());
  EXPECT_TRUE(kate.receiver.stop_signal().borrow());
  EXPECT_EQ(lines.str(), "KORVANE_SERVER_LINK_DEGRADED remote-kick-notice\n");
}

TEST_F(RemoteKick, APoisonedDirectoryEndsTheKickBeforeAnyLocalSessionIsTouched) {
  auto leo = session_registry::testing::commit_online_session(*sessions, "leo", 1);
  directory->poison_for_test();

  EXPECT_EQ(apply_remote_kick(services(), "leo", kLink.link_id).error(), server_link::hook_error::kSyncProjection);
  EXPECT_FALSE(leo.receiver.try_take().has_value());
  EXPECT_FALSE(leo.receiver.stop_signal().borrow());
}

}  // namespace remote_ownership_test
}  // namespace korvane::link_sync_inbound
