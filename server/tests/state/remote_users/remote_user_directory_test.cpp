#include "state/remote_users/remote_user_directory.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "directory_test_support.hpp"

namespace korvane::remote_user_directory {
namespace {

using testing::nicknames;
using testing::user;

std::uint64_t revision(const RemoteUserDirectory& d) { return d.read_directory_revision().value(); }

TEST(RemoteUserDirectory, CollisionThroughAnotherLinkForgetsBothAndHandsBackTheDisplacedRecord) {
  RemoteUserDirectory d;
  ASSERT_EQ(d.record_remote_user(user("Alice", 1, 10))->result, RecordResult::Recorded);
  ASSERT_EQ(d.add_remote_user_channel(1, "alice", "#Music"), MembershipChange::Changed);

  auto clash = d.record_remote_user(user("ALICE", 2, 20));
  ASSERT_TRUE(clash);
  EXPECT_EQ(clash->result, RecordResult::Collision);
  EXPECT_EQ(clash->displaced->nickname, "Alice");
  EXPECT_EQ(clash->channels, std::vector<std::string>{"#Music"});
  EXPECT_FALSE(d.find_remote_user("alice")->has_value());
  EXPECT_TRUE(d.collect_remote_channel_members("#music")->empty());
  EXPECT_TRUE(*d.tables_consistent());

  // Recorded again afterwards, it goes to the end of its link's list.
  ASSERT_TRUE(d.record_remote_user(user("bob", 1, 10)));
  ASSERT_TRUE(d.record_remote_user(user("Alice", 1, 10)));
  auto snapshot = d.snapshot_remote_users_excluding_links({});
  ASSERT_EQ(snapshot->users.size(), 2u);
  EXPECT_EQ(snapshot->users[1].first.nickname, "Alice");
}

TEST(RemoteUserDirectory, RehomeKeepsModesAndChannelsAndMovesToTheEndOfTheNewLink) {
  RemoteUserDirectory d;
  ASSERT_TRUE(d.record_remote_user(user("alice", 1, 10, 2)));
  ASSERT_TRUE(d.record_remote_user(user("carol", 2, 11)));
  ASSERT_EQ(d.apply_remote_user_mode("alice", 1, 10, "-CLOAK"), RemoteModeResult::Applied);
  ASSERT_EQ(d.add_remote_user_channel(1, "alice", "#jazz"), MembershipChange::Changed);
  const auto mask = d.find_remote_user("alice")->value().user_mode_mask;
  ASSERT_NE(mask, 0u);

  auto moved = d.rehome_remote_user(user("Alice", 2, 10, 2));
  ASSERT_EQ(moved->result, RehomeResult::Moved);
  EXPECT_EQ(moved->previous_link, 1u);
  EXPECT_EQ(moved->channels, std::vector<std::string>{"#jazz"});
  const auto after = d.find_remote_user("alice")->value();
  EXPECT_EQ(after.user_mode_mask, mask);
  EXPECT_EQ(after.cloak_copy, 1);
  EXPECT_EQ(after.link, 2u);
  EXPECT_EQ(d.remote_user_channels("alice").value(), std::vector<std::string>{"#jazz"});
  EXPECT_EQ(nicknames(*d.collect_remote_channel_members("#JAZZ")), std::vector<std::string>{"Alice"});
  auto snapshot = d.snapshot_remote_users_excluding_links({});
  ASSERT_EQ(snapshot->users.size(), 2u);
  EXPECT_EQ(snapshot->users[1].first.nickname, "Alice");
  EXPECT_TRUE(*d.tables_consistent());

  // Another server's announcement is handed back untouched.
  auto refused = d.rehome_remote_user(user("alice", 3, 99));
  EXPECT_EQ(refused->result, RehomeResult::NotApplied);
  EXPECT_EQ(refused->returned->server_id, 99);
  EXPECT_EQ(d.find_remote_user("alice")->value().link, 2u);
}

TEST(RemoteUserDirectory, ChangesFromALinkThatDoesNotOwnTheUserAreNotMatched) {
  RemoteUserDirectory d;
  ASSERT_TRUE(d.record_remote_user(user("alice", 1, 10, 3)));
  const auto before = revision(d);
  auto credential = std::make_shared<const std::string>("secret");
  EXPECT_FALSE(*d.set_remote_user_credential("alice", 2, 10, credential));
  EXPECT_FALSE(*d.set_remote_user_credential("alice", 1, 11, credential));
  EXPECT_FALSE(*d.set_remote_user_data_port("alice", 2, 10, 6699));
  EXPECT_FALSE(*d.apply_linked_user_update("alice", 2, 10, {}));
  EXPECT_EQ(d.set_remote_user_cloak("alice", 2, 10, 1)->result, CloakResult::NotMatched);
  EXPECT_EQ(d.apply_remote_user_mode("alice", 2, 10, "none"), RemoteModeResult::NotMatched);
  EXPECT_EQ(d.add_remote_user_channel(2, "alice", "#a"), MembershipChange::OwnerMismatch);
  EXPECT_EQ(revision(d), before);

  EXPECT_TRUE(*d.set_remote_user_credential("ALICE", 1, 10, credential));
  EXPECT_EQ(d.find_remote_user("alice")->value().credential, credential);
}

TEST(RemoteUserDirectory, FieldUpdatesCountInTheRevisionOnlyWhenTheyChangeSomething) {
  RemoteUserDirectory d;
  auto u = user("alice", 1, 10);
  u.data_port = 6699;
  ASSERT_TRUE(d.record_remote_user(u));

  auto r = revision(d);
  EXPECT_TRUE(*d.set_remote_user_data_port("alice", 1, 10, 6699));
  EXPECT_EQ(revision(d), r);
  EXPECT_TRUE(*d.set_remote_user_speed("alice", 0));
  EXPECT_EQ(revision(d), r);
  EXPECT_TRUE(*d.set_remote_user_speed("alice", 7));
  EXPECT_EQ(revision(d), r + 1);
  EXPECT_FALSE(*d.set_remote_user_speed("nobody", 7));

  LinkedUserUpdate update;
  update.values[0] = 0xFFFF;  // unsigned
  update.values[2] = 0xFFFF;  // signed: -1
  update.speed = 7;
  EXPECT_TRUE(*d.apply_linked_user_update("alice", 1, 10, update));
  auto values = d.find_remote_user("alice")->value().update_values;
  EXPECT_EQ(values[0], 65535);
  EXPECT_EQ(values[2], -1);
  EXPECT_EQ(values[1], 0);
  r = revision(d);
  EXPECT_TRUE(*d.apply_linked_user_update("alice", 1, 10, update));
  EXPECT_EQ(revision(d), r);

  EXPECT_TRUE(*d.set_remote_user_transfer_values("alice", 4, 3, 5, 6));
  values = d.find_remote_user("alice")->value().update_values;
  EXPECT_EQ((std::array<std::int64_t, 4>{values[2], values[3], values[4], values[5]}),
            (std::array<std::int64_t, 4>{3, 4, 5, 6}));
}

TEST(RemoteUserDirectory, CloakModes) {
  struct Case {
    bool cloaked_before;
    std::uint8_t mode;
    CloakResult result;
    bool cloaked_after;
  };
  const Case cases[] = {
      {true, 1, CloakResult::Unchanged, true},  {true, 2, CloakResult::Updated, false},
      {false, 2, CloakResult::Updated, true},   {false, 0, CloakResult::Unchanged, false},
      {true, 0, CloakResult::Updated, false},   {false, 1, CloakResult::Updated, true},
  };
  for (const auto& c : cases) {
    RemoteUserDirectory d;
    auto u = user("alice", 1, 10);
    u.mode_flags = c.cloaked_before ? (kCloakedModeFlag | 0x10) : 0x10;
    ASSERT_TRUE(d.record_remote_user(u));
    auto outcome = d.set_remote_user_cloak("alice", 1, 10, c.mode);
    EXPECT_EQ(outcome->result, c.result) << int(c.mode);
    EXPECT_EQ(outcome->cloaked, c.cloaked_after);
    const auto flags = d.find_remote_user("alice")->value().mode_flags;
    EXPECT_EQ((flags & kCloakedModeFlag) != 0, c.cloaked_after);
    EXPECT_EQ(flags & 0x10, 0x10u);
  }
}

TEST(RemoteUserDirectory, TheMuzzleFlagChangesOnlyFromTheValueRead) {
  RemoteUserDirectory d;
  ASSERT_TRUE(d.record_remote_user(user("alice", 1, 10)));
  const auto before = revision(d);
  EXPECT_EQ(*d.update_remote_user_muzzle("alice", 1, 11, false, true), RemoteMuzzleResult::NotMatched);
  EXPECT_EQ(*d.update_remote_user_muzzle("alice", 1, 10, true, false), RemoteMuzzleResult::Mismatch);
  EXPECT_EQ(*d.update_remote_user_muzzle("alice", 1, 10, false, false), RemoteMuzzleResult::Mismatch);
  EXPECT_EQ(revision(d), before);
  EXPECT_EQ(*d.update_remote_user_muzzle("ALICE", 1, 10, false, true), RemoteMuzzleResult::Updated);
  EXPECT_TRUE(d.find_remote_user("alice")->value().muzzled);
  EXPECT_EQ(revision(d), before + 1);
  // A second change from the same reading loses.
  EXPECT_EQ(*d.update_remote_user_muzzle("alice", 1, 10, false, true), RemoteMuzzleResult::Mismatch);
}

TEST(RemoteUserDirectory, Demotion) {
  struct Case {
    std::uint64_t target_level;
    std::uint64_t acting_level;
    std::optional<std::string_view> actor;
    DemoteResult result;
    std::uint64_t level_after;
  };
  const Case cases[] = {
      {0, 1, std::nullopt, DemoteResult::Refused, 0},
      {2, 2, std::nullopt, DemoteResult::Refused, 2},
      {1, 3, std::nullopt, DemoteResult::AlreadyPlainUser, 1},
      {2, 3, std::nullopt, DemoteResult::Demoted, 1},
      {0, 2, std::nullopt, DemoteResult::Demoted, 1},
      {2, 3, "Admin", DemoteResult::Demoted, 1},
      {2, 4, "Admin", DemoteResult::NotMatched, 2},  // the actor's level is not the acting level
      {2, 3, "stranger", DemoteResult::NotMatched, 2},
  };
  for (const auto& c : cases) {
    RemoteUserDirectory d;
    ASSERT_TRUE(d.record_remote_user(user("bob", 1, 10, c.target_level)));
    ASSERT_TRUE(d.record_remote_user(user("admin", 1, 10, 3)));
    ASSERT_TRUE(d.record_remote_user(user("stranger", 2, 10, 3)));
    EXPECT_EQ(d.demote_remote_user("BOB", 1, 10, c.acting_level, c.actor).value(), c.result)
        << c.target_level << " by " << c.acting_level;
    EXPECT_EQ(d.find_remote_user("bob")->value().level, c.level_after);
  }
}

TEST(RemoteUserDirectory, LevelChangeFromTheLevelRead) {
  struct Case {
    const char* name;
    std::uint64_t expected_level;
    std::uint64_t acting_level;
    std::uint64_t new_level;
    std::optional<RemoteLevelActor> actor;
    ServerId server;
    RemoteLevelResult result;
    std::uint64_t level_after;
  };
  const RemoteLevelActor admin{"Admin", 1, 10};
  const RemoteLevelActor stranger{"stranger", 1, 10};  // it is bound to link 2
  const Case cases[] = {
      {"changed", 1, 2, 0, std::nullopt, 10, RemoteLevelResult::Updated, 0},
      {"a User may not", 1, 1, 0, std::nullopt, 10, RemoteLevelResult::Refused, 1},
      {"not to the actor's level", 1, 2, 2, std::nullopt, 10, RemoteLevelResult::Refused, 1},
      {"another level meanwhile", 0, 2, 1, std::nullopt, 10, RemoteLevelResult::NotMatched, 1},
      {"bound elsewhere", 1, 2, 0, std::nullopt, 11, RemoteLevelResult::NotMatched, 1},
      {"a linked actor on its server", 1, 3, 2, admin, 10, RemoteLevelResult::Updated, 2},
      {"a linked actor elsewhere", 1, 3, 2, stranger, 10, RemoteLevelResult::NotMatched, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RemoteUserDirectory d;
    ASSERT_TRUE(d.record_remote_user(user("bob", 1, 10, 1)));
    ASSERT_TRUE(d.record_remote_user(user("admin", 1, 10, 3)));
    ASSERT_TRUE(d.record_remote_user(user("stranger", 2, 10, 3)));
    EXPECT_EQ(d.update_remote_user_level("BOB", 1, c.server, c.acting_level, c.expected_level, c.new_level, c.actor)
                  .value(),
              c.result);
    EXPECT_EQ(d.find_remote_user("bob")->value().level, c.level_after);
  }
  // An outranking target: a Moderator does not change a Moderator.
  RemoteUserDirectory d;
  ASSERT_TRUE(d.record_remote_user(user("peer", 1, 10, 2)));
  EXPECT_EQ(d.update_remote_user_level("peer", 1, 10, 2, 2, 1, std::nullopt).value(), RemoteLevelResult::Refused);
}

TEST(RemoteUserDirectory, OperatorOnlyModesApplyOnlyToRemoteOperators) {
  RemoteUserDirectory d;
  ASSERT_TRUE(d.record_remote_user(user("plain", 1, 10, 1)));
  ASSERT_TRUE(d.record_remote_user(user("mod", 1, 10, 2)));
  const auto r = d.read_directory_revision().value();
  EXPECT_EQ(d.apply_remote_user_mode("plain", 1, 10, "-MSG"), RemoteModeResult::Applied);
  EXPECT_EQ(d.find_remote_user("plain")->value().user_mode_mask, 0u);
  EXPECT_EQ(d.read_directory_revision().value(), r);
  EXPECT_EQ(d.apply_remote_user_mode("mod", 1, 10, "-MSG -CLOAK"), RemoteModeResult::Applied);
  const auto mod = d.find_remote_user("mod")->value();
  EXPECT_EQ(mod.user_mode_mask, 0x20000u | 0x8000u);
  EXPECT_EQ(mod.cloak_copy, 1);
  EXPECT_EQ(d.apply_remote_user_mode("mod", 1, 10, "+CLOAK"), RemoteModeResult::Applied);
  EXPECT_EQ(d.find_remote_user("mod")->value().cloak_copy, 0);
  EXPECT_EQ(d.read_directory_revision().value(), r + 2);
}

TEST(RemoteUserDirectory, NameCollisionPreview) {
  RemoteUserDirectory d;
  ASSERT_TRUE(d.record_remote_user(user("alice", 1, 10)));
  const std::pair<std::string, ServerId> candidates[] = {{"ALICE", 10}, {"Alice", 11}, {"bob", 11}};
  auto preview = d.preview_remote_name_collisions(candidates);
  EXPECT_EQ(preview->collides, (std::vector<bool>{false, true, false}));
  EXPECT_EQ(preview->revision, revision(d));
}

TEST(RemoteServers, StatisticsUpdates) {
  RemoteUserDirectory d;
  const auto r = revision(d);
  ASSERT_TRUE(*d.update_remote_server_stats(5, 1, {10, 20, 30, 100, true}, false));
  // A negative value, present or kept, is not applied.
  EXPECT_FALSE(*d.update_remote_server_stats(5, 1, {-1, 99, 99, 99, false}, false));
  EXPECT_EQ(d.remote_server_stats(5, 1)->value(), (ServerStatsValues{10, 20, 30}));
  // Without a redirect flag the stored one stays.
  ASSERT_TRUE(*d.update_remote_server_stats(5, 1, {11, std::nullopt, std::nullopt, std::nullopt, std::nullopt}, false));
  ASSERT_TRUE(d.record_remote_server({5, "five", "", 1, 1}));
  EXPECT_EQ(d.remote_server_stats_for_link(5, 1)->value(), (LinkStatsValues{11, 100, true}));
  // Another link's update is not applied; a reset starts from zeros and an unknown flag.
  EXPECT_FALSE(*d.update_remote_server_stats(5, 2, {1, 1, 1, 1, std::nullopt}, false));
  ASSERT_TRUE(*d.update_remote_server_stats(5, 1, {std::nullopt, 7, std::nullopt, std::nullopt, std::nullopt}, true));
  EXPECT_EQ(d.remote_server_stats_for_link(5, 1)->value(), (LinkStatsValues{0, 0, std::nullopt}));
  EXPECT_EQ(d.remote_server_stats(5, 1)->value(), (ServerStatsValues{0, 7, 0}));
  // Beyond 32 bits a count is held at the largest one.
  ASSERT_TRUE(*d.update_remote_server_stats(5, 1, {std::int64_t{1} << 40, 0, 0, 0, std::nullopt}, false));
  EXPECT_EQ(d.remote_server_stats(5, 1)->value().users, std::numeric_limits<std::int32_t>::max());
  EXPECT_FALSE(d.remote_server_stats(5, 2)->has_value());
  EXPECT_EQ(revision(d), r + 1);  // only the server record counted
}

TEST(RemoteServers, ListingAliasAndLookup) {
  RemoteUserDirectory d;
  for (ServerId id : {5, -3, 2}) ASSERT_TRUE(d.record_remote_server({id, "s" + std::to_string(id), "", 1, 0}));
  auto rows = d.list_remote_servers().value();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ((std::vector<ServerId>{rows[0].server_id, rows[1].server_id, rows[2].server_id}),
            (std::vector<ServerId>{-3, 2, 5}));
  const auto r = revision(d);
  ASSERT_TRUE(d.set_remote_server_alias(2, 9, "wrong link"));
  ASSERT_TRUE(d.set_remote_server_alias(2, 1, "two"));
  ASSERT_TRUE(d.set_remote_server_alias(2, 1, "two"));
  EXPECT_EQ(revision(d), r + 1);
  EXPECT_EQ(d.find_remote_server_by_id(2)->value().alias, "two");
  EXPECT_FALSE(d.find_remote_server_by_id(7)->has_value());
}

TEST(RemoteServers, ServerOfflineRemovesItsUsersEvenFromALinkThatDoesNotOwnIt) {
  RemoteUserDirectory d;
  ASSERT_TRUE(d.record_remote_server({10, "ten", "", 1, 0}));
  ASSERT_TRUE(*d.update_remote_server_stats(10, 1, {1, 1, 1, 1, std::nullopt}, false));
  ASSERT_TRUE(d.record_remote_user(user("a", 1, 10)));
  ASSERT_TRUE(d.record_remote_user(user("b", 2, 10)));
  ASSERT_TRUE(d.record_remote_user(user("c", 1, 11)));
  ASSERT_EQ(d.add_remote_user_channel(2, "b", "#x"), MembershipChange::Changed);

  auto r = revision(d);
  d.forget_remote_server(10, 2);
  EXPECT_EQ(revision(d), r + 1);
  EXPECT_TRUE(d.find_remote_server_by_id(10)->has_value());
  EXPECT_TRUE(d.remote_server_stats(10, 1)->has_value());
  EXPECT_EQ(d.find_remote_user("a")->value().link, 1u);
  EXPECT_FALSE(d.find_remote_user("b")->has_value());
  EXPECT_TRUE(d.collect_remote_channel_members("#x")->empty());
  EXPECT_TRUE(*d.tables_consistent());

  d.forget_remote_server(10, 1);
  EXPECT_FALSE(d.find_remote_server_by_id(10)->has_value());
  EXPECT_FALSE(d.remote_server_stats(10, 1)->has_value());
  EXPECT_EQ(nicknames(*d.snapshot_remote_users()), std::vector<std::string>{"c"});
  EXPECT_TRUE(*d.tables_consistent());
}

TEST(RemoteServers, LinkGoneRemovesItsServersUsersAndStatisticsButNotAUserThatMovedAway) {
  RemoteUserDirectory d;
  ASSERT_TRUE(d.record_remote_server({10, "ten", "", 1, 0}));
  ASSERT_TRUE(d.record_remote_server({20, "twenty", "", 2, 0}));
  ASSERT_TRUE(*d.update_remote_server_stats(10, 1, {1, 1, 1, 1, std::nullopt}, false));
  ASSERT_TRUE(d.record_remote_user(user("mover", 1, 10)));
  ASSERT_TRUE(d.record_remote_user(user("stayer", 1, 10)));
  ASSERT_TRUE(d.record_remote_user(user("other", 2, 20)));
  ASSERT_EQ(d.rehome_remote_user(user("mover", 2, 10))->result, RehomeResult::Moved);
  EXPECT_EQ(nicknames(*d.remote_users_of_server(10, 1)), std::vector<std::string>{"stayer"});

  d.forget_link(1);
  EXPECT_FALSE(d.find_remote_server_by_id(10)->has_value());
  EXPECT_TRUE(d.find_remote_server_by_id(20)->has_value());
  EXPECT_EQ(d.read_linked_server_user_counts(10).value(), (std::pair<std::int64_t, std::int64_t>{0, 0}));
  EXPECT_TRUE(d.find_remote_user("mover")->has_value());
  EXPECT_FALSE(d.find_remote_user("stayer")->has_value());
  EXPECT_EQ(*d.count_remote_users(), 2u);
  EXPECT_TRUE(*d.tables_consistent());
}

TEST(RemoteServers, StatisticsTotalsAreSummedWideAndHeldInRange) {
  RemoteUserDirectory d;
  EXPECT_EQ(d.snapshot_server_stats().value(), StatsTotals{});
  ASSERT_TRUE(*d.update_remote_server_stats(1, 1, {100, 10, 1000, 200, std::nullopt}, false));
  ASSERT_TRUE(*d.update_remote_server_stats(2, 2, {50, 5, 500, 100, std::nullopt}, false));
  EXPECT_EQ(d.snapshot_server_stats().value(), (StatsTotals{150, 15, 1500, 300}));
  EXPECT_EQ(d.read_linked_server_user_counts(2).value(), (std::pair<std::int64_t, std::int64_t>{50, 100}));
  const auto listed = d.list_server_stats().value();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].first, 1);
  EXPECT_EQ(listed[1].first, 2);
  EXPECT_EQ(listed[1].second.files, 5);

  const std::int64_t big = std::numeric_limits<std::int32_t>::max();
  const std::int64_t huge_size = std::numeric_limits<std::int64_t>::max();
  ASSERT_TRUE(*d.update_remote_server_stats(1, 1, {big, big, huge_size, big, std::nullopt}, false));
  ASSERT_TRUE(*d.update_remote_server_stats(2, 2, {big, big, huge_size, big, std::nullopt}, false));
  ASSERT_TRUE(*d.update_remote_server_stats(3, 3, {0, 0, huge_size, 0, std::nullopt}, false));
  EXPECT_EQ(d.snapshot_server_stats().value(),
            (StatsTotals{big, big, std::numeric_limits<std::uint64_t>::max(), big}));
}

TEST(RemoteUserDirectory, PoisonedLockChangesNothingAndIsReported) {
  RemoteUserDirectory d;
  ASSERT_TRUE(d.record_remote_user(user("alice", 1, 10)));
  d.poison_for_test();
  EXPECT_EQ(d.find_remote_user("alice").error(), DirectoryError::Poisoned);
  EXPECT_EQ(d.list_server_stats().error(), DirectoryError::Poisoned);
  EXPECT_EQ(d.which_remote_users_known(std::vector<std::string>{"alice"}).error(), DirectoryError::Poisoned);
  EXPECT_FALSE(d.record_remote_user(user("bob", 1, 10)));
  EXPECT_EQ(d.add_remote_user_channel(1, "alice", "#a"), MembershipChange::Rejected);
  EXPECT_EQ(d.apply_remote_user_mode("alice", 1, 10, "all"), RemoteModeResult::Unavailable);
  EXPECT_FALSE(d.forget_remote_channel("#a"));
  EXPECT_EQ(d.remove_remote_user_if_owned("alice", 1), OwnedRemoval::Poisoned);
  d.forget_link(1);  // a no-op, not a crash
}

// A run of checks read under one hold answers each nickname as find_remote_user does: a folded
// nickname looked up as it is, any other folded first.
TEST(RemoteUserDirectory, ABatchOfChecksAnswersEachNicknameAsTheSingleLookupDoes) {
  RemoteUserDirectory d;
  ASSERT_TRUE(d.record_remote_user(user("Alice", 1, 10)));
  ASSERT_TRUE(d.record_remote_user(user("Ødegaard", 2, 11)));
  struct Case {
    std::string nickname;
    bool known;
  };
  const std::vector<Case> cases{
      {"alice", true},     {"ALICE", true},      {"carol", false},
      {"ødegaard", true},  {"ØDEGAARD", true},   {"odegaard", false},
      {"", false},
  };
  std::vector<std::string> asked;
  for (const auto& one : cases) asked.push_back(one.nickname);
  const auto known = d.which_remote_users_known(asked);
  ASSERT_TRUE(known.has_value());
  ASSERT_EQ(known->size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].nickname);
    EXPECT_EQ((*known)[i], cases[i].known);
    EXPECT_EQ((*known)[i], d.find_remote_user(cases[i].nickname)->has_value());
  }
  EXPECT_TRUE(d.which_remote_users_known({}).value().empty());
  // With no linked user at all, each nickname still gets its own answer.
  EXPECT_EQ(RemoteUserDirectory().which_remote_users_known(asked).value(), std::vector<bool>(asked.size(), false));
}

TEST(RemoteUserDirectory, RemovalIfOwnedLeavesAUserOfAnotherLinkInPlace) {
  RemoteUserDirectory d;
  ASSERT_TRUE(d.record_remote_user(user("alice", 1, 10)));
  ASSERT_EQ(d.add_remote_user_channel(1, "alice", "#a"), MembershipChange::Changed);
  const auto before = revision(d);
  EXPECT_EQ(d.remove_remote_user_if_owned("alice", 2), OwnedRemoval::Unchanged);
  EXPECT_EQ(d.remove_remote_user_if_owned("bob", 1), OwnedRemoval::Unchanged);
  EXPECT_EQ(revision(d), before);
  EXPECT_TRUE(d.find_remote_user("alice")->has_value());

  EXPECT_EQ(d.remove_remote_user_if_owned("ALICE", 1), OwnedRemoval::Removed);
  EXPECT_EQ(revision(d), before + 1);
  EXPECT_FALSE(d.find_remote_user("alice")->has_value());
  EXPECT_TRUE(d.remote_users_of_link(1)->empty());
  EXPECT_TRUE(d.collect_remote_channel_members("#a")->empty());
}

}  // namespace
}  // namespace korvane::remote_user_directory
