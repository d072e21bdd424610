#include "links/sync/inbound/inbound_link_sync_hook.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <tuple>
#include <variant>

#include <gtest/gtest.h>

#include "inbound_hook_fixture.hpp"
#include "links/persistence/link_sync_replace.hpp"
#include "storage/accounts/link_sync/link_sync_state.hpp"

namespace korvane::link_sync_inbound {
namespace {

using server_link::CollidingName;
using server_link::CollisionKind;
using testing::InboundHook;
using testing::kLink;
using testing::record;


TEST_F(InboundHook, PreviewListsLocalNamesBeforeRemoteOnesAndOnlyOtherServersCollide) {
  session_registry::testing::commit_online_session(*sessions, "carol", 1);
  remote("dave", 3, 30);
  remote("erin", 4, kLink.link_id);
  auto h = hook();
  const std::vector users{record("Carol"), record("DAVE"), record("erin"), record("frank")};
  auto preview = preview_of(h, users);
  EXPECT_EQ(preview.collisions, (std::vector<CollidingName>{{"Carol", CollisionKind::LocalSession},
                                                            {"DAVE", CollisionKind::RemoteUser}}));
  EXPECT_EQ(preview.session_revision, sessions->revision().value());
  EXPECT_EQ(preview.directory_revision, directory->read_directory_revision().value());
  EXPECT_TRUE(h.check_collision_preview(preview).has_value());
  remote("gina", 4, 40);
  EXPECT_EQ(h.check_collision_preview(preview).error(), server_link::hook_error::kPreviewStale);
}

TEST_F(InboundHook, UserIsStaleWhenTheRegistryMovedSinceThePreviewAndNothingChanges) {
  auto h = hook();
  auto bob = record("bob");
  auto preview = preview_of(h, {bob});
  session_registry::testing::commit_online_session(*sessions, "someone", 2);

  auto outcome = h.apply_inbound_user_sync(preview, kLink, record("bob"));

  ASSERT_TRUE(outcome.has_value());
  ASSERT_TRUE(std::holds_alternative<server_link::StaleUserSync>(*outcome));
  EXPECT_EQ(std::get<server_link::StaleUserSync>(*outcome).user.user.name, "bob");
  EXPECT_FALSE(directory->find_remote_user("bob")->has_value());
}

TEST_F(InboundHook, UserAddedJoinsItsChannelsAndIsAnnouncedOnline) {
  auto h = hook();
  auto bob = record("bob", kLink.link_id, {"#jazz"});
  const auto preview = preview_of(h, {bob});
  auto outcome = h.apply_inbound_user_sync(preview, kLink, std::move(bob));

  auto applied = std::get<server_link::AppliedUserSync>(outcome.value());
  EXPECT_EQ(applied.kind, server_link::UserSyncKind::Added);
  const auto stored = directory->find_remote_user("bob")->value();
  EXPECT_EQ(stored.link, kLink.generation);
  EXPECT_EQ(stored.server_id, kLink.link_id);
  EXPECT_EQ(stored.speed, 3);
  EXPECT_EQ(*stored.credential, "secret");
  EXPECT_EQ(directory->remote_user_channels("bob").value(), std::vector<std::string>{"#jazz"});
  EXPECT_EQ(linked_count("#jazz", kLink.generation), 1u);
  EXPECT_EQ(delivered.size(), 1u);
  EXPECT_EQ(announcer->arrived, std::vector<std::string>{"bob"});
}

TEST_F(InboundHook, RemoteCollisionRemovesTheKnownUserAndAddsNobody) {
  remote("alice", 3, 30, {"#jazz"});
  auto h = hook();
  auto alice = record("Alice");
  const auto preview = preview_of(h, {alice});
  auto outcome = h.apply_inbound_user_sync(preview, kLink, std::move(alice));

  auto applied = std::get<server_link::AppliedUserSync>(outcome.value());
  EXPECT_EQ(applied.kind, server_link::UserSyncKind::RemoteUserRemoved);
  EXPECT_EQ(applied.affected, (std::vector<CollidingName>{{"Alice", CollisionKind::RemoteUser}}));
  EXPECT_FALSE(directory->find_remote_user("alice")->has_value());
  EXPECT_EQ(linked_count("#jazz", 3), 0u);
  EXPECT_EQ(delivered.size(), 1u);  // the part notice
  EXPECT_TRUE(announcer->arrived.empty());
  // The known user's departure is told after its part, as any remote user's is.
  EXPECT_EQ(announcer->told, (std::vector<std::string>{"parted alice #jazz", "departed alice"}));
  // A login of the name here waits for both users' servers' removals.
  auto& awaited = directory->awaited_removals();
  const auto now = remote_user_directory::AwaitedRemovals::Clock::now();
  awaited.arrived("alice", 30);
  EXPECT_TRUE(awaited.awaited("alice", now));
  awaited.arrived("alice", kLink.link_id);
  EXPECT_FALSE(awaited.awaited("alice", now));
}

TEST_F(InboundHook, LocalCollisionEndsTheLocalSessionsAndAddsNobody) {
  open_database();
  auto ended = session_registry::testing::commit_online_session(*sessions, "carol", 1);
  auto h = hook();
  auto carol = record("CAROL");
  const auto preview = preview_of(h, {carol});
  auto outcome = h.apply_inbound_user_sync(preview, kLink, std::move(carol));

  auto applied = std::get<server_link::AppliedUserSync>(outcome.value());
  EXPECT_EQ(applied.kind, server_link::UserSyncKind::LocalSessionsEnded);
  EXPECT_EQ(applied.affected, (std::vector<CollidingName>{{"carol", CollisionKind::LocalSession}}));
  EXPECT_FALSE(online_here("carol"));
  EXPECT_FALSE(directory->find_remote_user("carol")->has_value());
  // The ended session emits no logout: its departure is told here, as the logout would.
  EXPECT_EQ(announcer->departed, (std::vector<std::pair<std::string, bool>>{{"carol", false}}));
  EXPECT_TRUE(announcer->arrived.empty());
  // The session reads why (a login error frame, type 0), then ends.
  auto why = ended.receiver.try_take();
  ASSERT_TRUE(why.has_value());
  ASSERT_EQ(why->frames.size(), 1u);
  EXPECT_EQ(why->frames[0].view().substr(2, 2), std::string_view("\0\0", 2));
  EXPECT_EQ(why->frames[0].view().substr(4), "Another user with this name is online");
  auto end = ended.receiver.try_take();
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->kind, session_registry::EgressMessage::Kind::Shutdown);
}

TEST_F(InboundHook, ALoginStillRunningHereGivesWayAndTheAnnouncedUserIsAdded) {
  open_database();
  auto reserved = sessions->reserve_session("dave", session_registry::testing::session_id(1));
  ASSERT_TRUE(reserved.has_value());
  auto h = hook();
  auto dave = record("dave");
  const auto preview = preview_of(h, {dave});
  EXPECT_EQ(preview.collisions, (std::vector<CollidingName>{{"dave", CollisionKind::LocalLogin}}));
  auto outcome = h.apply_inbound_user_sync(preview, kLink, std::move(dave));

  auto applied = std::get<server_link::AppliedUserSync>(outcome.value());
  EXPECT_EQ(applied.kind, server_link::UserSyncKind::Added);
  EXPECT_TRUE(directory->find_remote_user("dave")->has_value());
  // The login's commit finds its reservation gone, so it cannot take the name afterwards.
  EXPECT_FALSE(sessions->commit_session(*reserved, session_registry::testing::commit_of(
                                                      session_registry::testing::identity_of("dave")))
                   .has_value());
  EXPECT_EQ(announcer->arrived.size(), 1U);
  EXPECT_TRUE(announcer->departed.empty());
}

TEST_F(InboundHook, ServerStatisticsAreRefusedForAnotherGenerationOrANegativeCount) {
  auto h = hook();
  server_link_transport::ServerStatsMessage stats;
  stats.values = {4, 100, 2048, 50};
  ASSERT_TRUE(h.project_inbound_stats(kLink.link_id, kLink.generation, stats, true).has_value());
  EXPECT_EQ(directory->remote_server_stats(kLink.link_id, kLink.generation).value()->files, 100);

  struct Case {
    const char* what;
    server_link::LinkGeneration generation;
    std::optional<std::int64_t> users;
  };
  for (const Case& c : {Case{"another generation", 6, 4}, Case{"negative users", kLink.generation, -1}}) {
    server_link_transport::ServerStatsMessage update;
    update.values[0] = c.users;
    EXPECT_EQ(h.project_inbound_stats(kLink.link_id, c.generation, update, false).error(),
              server_link::hook_error::kStatsProjection)
        << c.what;
  }
}

// A server announced after the link's initial state: a kick from it names it (by its alias once
// one came), and it leaves with a removal naming it or with its link, as the initial state's do.
TEST_F(InboundHook, AServerAnnouncedLaterNamesItsKicksAndLeavesWithItsRemovalOrItsLink) {
  const struct {
    const char* what;
    std::function<void(InboundLinkSyncHook&)> leave;
    std::string first;  // the local users the server kicks
    std::string second;
  } cases[] = {
      {"a removal naming it", [](InboundLinkSyncHook& h) { h.drop_offline_server_users(31, kLink.generation); },
       "judy", "kate"},
      {"its link ending", [](InboundLinkSyncHook& h) { h.drop_link_users(kLink.generation); }, "lena", "mona"},
  };
  std::uint8_t session = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto h = hook();
    server_link_transport::ServerAnnouncement announced;
    announced.host = "c.example";
    announced.link_id = 31;
    announced.parent_link_id = kLink.link_id;
    announced.flag = 1;
    ASSERT_TRUE(h.record_announced_server(kLink.generation, announced).has_value());
    const auto entered = directory->find_remote_server_by_id(31).value();
    ASSERT_TRUE(entered.has_value());
    EXPECT_EQ(entered->name, "c.example");
    EXPECT_EQ(entered->text_flag, 1);

    auto judy = session_registry::testing::commit_online_session(*sessions, c.first, ++session);
    ASSERT_TRUE(h.apply_remote_kick(c.first, 31).has_value());
    auto kicked = judy.receiver.try_take();
    ASSERT_TRUE(kicked && !kicked->frames.empty());
    EXPECT_NE(kicked->frames.front().view().find("killed by server c.example."), std::string_view::npos);

    const server_link_transport::ServerAliasRecord alias{"c.example", "Cee", true};
    ASSERT_TRUE(h.project_server_alias(31, kLink.generation, alias).has_value());
    auto kate = session_registry::testing::commit_online_session(*sessions, c.second, ++session);
    ASSERT_TRUE(h.apply_remote_kick(c.second, 31).has_value());
    kicked = kate.receiver.try_take();
    ASSERT_TRUE(kicked && !kicked->frames.empty());
    EXPECT_NE(kicked->frames.front().view().find("killed by server Cee."), std::string_view::npos);

    remote("mike", kLink.generation, 31);
    c.leave(h);
    EXPECT_FALSE(directory->find_remote_server_by_id(31).value().has_value());
    EXPECT_FALSE(directory->find_remote_user("mike").value().has_value());
  }
}

TEST_F(InboundHook, AServerAnnouncedLaterIsNotEnteredIntoAPoisonedDirectory) {
  auto h = hook();
  server_link_transport::ServerAnnouncement announced;
  announced.host = "c.example";
  announced.link_id = 31;
  directory->poison_for_test();
  EXPECT_EQ(h.record_announced_server(kLink.generation, announced).error(), server_link::hook_error::kSyncProjection);
}

TEST_F(InboundHook, RemoteMembershipJoinsOnceAndOnlyTheOwningSessionParts) {
  remote("hank", kLink.generation, kLink.link_id);
  ASSERT_TRUE(directory->record_remote_server({kLink.link_id, "ten.example", "", kLink.generation, 1}));
  auto h = hook();
  EXPECT_EQ(h.apply_inbound_channel_membership(kLink.link_id, kLink.generation, "hank", "#jazz", true)->result_code, 0);
  EXPECT_EQ(h.apply_inbound_channel_membership(kLink.link_id, kLink.generation, "hank", "#jazz", true)->result_code,
            server_link::kMembershipNothingToDo);
  EXPECT_EQ(linked_count("#jazz", kLink.generation), 1u);
  EXPECT_EQ(h.apply_inbound_channel_membership(kLink.link_id, 9, "hank", "#jazz", false).error(),
            server_link::hook_error::kChannelOwnerMismatch);
  EXPECT_EQ(linked_count("#jazz", kLink.generation), 1u);
  EXPECT_EQ(h.apply_inbound_channel_membership(kLink.link_id, kLink.generation, "hank", "#jazz", false)->result_code,
            0);
  EXPECT_EQ(linked_count("#jazz", kLink.generation), 0u);
}

// What the guild hears of a linked user's channels follows its presence: a channel it enters
// after the user arrived, the channels it leaves before the user departs, a join or part that
// changed nothing not at all.
TEST_F(InboundHook, ChannelMovesAreToldAfterTheArrivalAndBeforeTheDeparture) {
  add("#pop");
  ASSERT_TRUE(directory->record_remote_server({kLink.link_id, "ten.example", "", kLink.generation, 1}));
  auto h = hook();
  auto bob = record("bob", kLink.link_id, {"#jazz"});
  const auto preview = preview_of(h, {bob});
  ASSERT_TRUE(h.apply_inbound_user_sync(preview, kLink, std::move(bob)).has_value());
  EXPECT_EQ(announcer->told, (std::vector<std::string>{"arrived bob", "joined bob #jazz"}));

  struct Step {
    std::string channel;
    bool join;
    std::vector<std::string> told;
  };
  const std::vector<Step> steps = {
      {"#pop", true, {"joined bob #pop"}},
      {"#pop", true, {}},  // already in it
      {"#pop", false, {"parted bob #pop"}},
      {"#pop", false, {}},  // no longer in it
  };
  for (const auto& step : steps) {
    announcer->told.clear();
    ASSERT_TRUE(
        h.apply_inbound_channel_membership(kLink.link_id, kLink.generation, "bob", step.channel, step.join).has_value());
    EXPECT_EQ(announcer->told, step.told) << step.channel << (step.join ? " join" : " part");
  }

  announcer->told.clear();
  ASSERT_TRUE(h.apply_remote_kick("bob", kLink.link_id).has_value());
  EXPECT_EQ(announcer->told, (std::vector<std::string>{"parted bob #jazz", "departed bob"}));

  remote("cy", kLink.generation, kLink.link_id, {"#jazz", "#pop"});
  announcer->told.clear();
  h.drop_link_users(kLink.generation);
  EXPECT_EQ(announcer->told, (std::vector<std::string>{"parted cy #jazz", "parted cy #pop", "departed cy"}));
}

}  // namespace
}  // namespace korvane::link_sync_inbound
